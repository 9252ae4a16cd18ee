// The process-wide services of the client for in-process tests: the settings of the current
// directory, an error reporter, no main window.
#include "client/testhost_win.h"

#include <memory>

#include "client/kav_win.h"
#include "common/error.h"
#include "common/ini.h"

HINSTANCE g_instance = GetModuleHandleA(nullptr);
HWND g_mainWindow = nullptr;
bool g_tracking = false;

namespace {
std::unique_ptr<CIni> g_ini;
CErrorReporter g_errors;
}  // namespace

CIni& Settings() {
  if (g_ini == nullptr) g_ini = std::make_unique<CIni>("KAV");
  return *g_ini;
}

void ReopenSettings() { g_ini = std::make_unique<CIni>("KAV"); }

CErrorReporter& Errors() { return g_errors; }

CMainWnd* MainWnd() { return nullptr; }

void RequestQuit() { PostQuitMessage(0); }
