// The client program: start-up in its fixed order, the message loop, and shutdown in reverse.
#pragma once
#include <windows.h>

#include <memory>

#include "client/mainwnd_win.h"
#include "common/error.h"
#include "common/ini.h"

class CApp {
 public:
  CApp() = default;
  virtual ~CApp();

  bool Init();
  // False, after reporting it, when the window could not be created.
  bool CreateMainWindow();
  void Start();
  void SavePlacement();

  CIni* ini() const { return ini_.get(); }
  CErrorReporter* errors() const { return errors_.get(); }
  CMainWnd* mainWnd() const { return mainWnd_.get(); }

 private:
  HMODULE richEdit_ = nullptr;
  bool comStarted_ = false;
  std::unique_ptr<CIni> ini_;
  std::unique_ptr<CErrorReporter> errors_;
  std::unique_ptr<CMainWnd> mainWnd_;
};
