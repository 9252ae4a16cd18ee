// A skin: the top, middle and bottom bitmaps that cover the main window's client area, the
// folder they come from, and the list of skins found in its "skins" folder.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "client/bitmap_win.h"

class CSkin {
 public:
  // The folder is the current directory at creation.
  CSkin();
  CSkin(const CSkin&) = delete;
  CSkin& operator=(const CSkin&) = delete;
  virtual ~CSkin();

  // Loads skins\NAME-T.bmp, -M.bmp and -B.bmp below the folder; false at the first failure.
  bool Load(const char* name);
  // Lists the skin names of the files skins\*.bmp in the order the platform lists them.
  void Scan();
  // Top at 0, the middle repeated below it, the bottom last at the client's foot.
  void PaintBackground(HWND window, HDC surface);
  void PaintBackground(HDC surface, int clientHeight);

  CBitmap& top() { return *top_; }
  CBitmap& middle() { return *middle_; }
  CBitmap& bottom() { return *bottom_; }
  const char* folder() const { return folder_; }
  const char* name() const { return name_; }
  const std::vector<std::string>& list() const { return list_; }

 private:
  std::unique_ptr<CBitmap> top_;
  std::unique_ptr<CBitmap> middle_;
  std::unique_ptr<CBitmap> bottom_;
  char folder_[MAX_PATH] = {};
  char name_[100] = {};
  std::vector<std::string> list_;
};
