#include "client/app_win.h"

#include <commctrl.h>
#include <objbase.h>
#include <winsock2.h>

#include "client/kav_win.h"
#include "client/mainwnd_win.h"
#include "common/error.h"
#include "common/ini.h"
#include "proto/mainmsg.h"
#include "outside/panes/panes.h"

HINSTANCE g_instance = nullptr;
HWND g_mainWindow = nullptr;
bool g_tracking = false;

namespace {
CApp* g_app = nullptr;
// Stand-ins used only if a library calls in before the application object exists.
CIni* g_fallbackIni = nullptr;
CErrorReporter g_fallbackErrors;

// True when some monitor shows part of the rectangle. A position no monitor shows (a screen
// since removed, or the far-off spot of a minimised window) would open the window out of reach.
bool OnSomeMonitor(int x, int y, int width, int height) {
  const RECT r = {x, y, x + width, y + (height > 0 ? height : 1)};
  return MonitorFromRect(&r, MONITOR_DEFAULTTONULL) != nullptr;
}

LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CMainWnd* main = MainWnd();
  if (main == nullptr) return DefWindowProcA(window, message, wParam, lParam);
  return main->WindowProc(window, message, wParam, lParam);
}
}  // namespace

CIni& Settings() {
  if (g_app != nullptr && g_app->ini() != nullptr) return *g_app->ini();
  if (g_fallbackIni == nullptr) g_fallbackIni = new CIni("KAV");
  return *g_fallbackIni;
}

CErrorReporter& Errors() {
  if (g_app != nullptr && g_app->errors() != nullptr) return *g_app->errors();
  return g_fallbackErrors;
}

CMainWnd* MainWnd() { return g_app != nullptr ? g_app->mainWnd() : nullptr; }

void RequestQuit() { PostQuitMessage(0); }

bool CApp::Init() {
  g_app = this;
  comStarted_ = SUCCEEDED(CoInitialize(nullptr));

  INITCOMMONCONTROLSEX controls = {};
  controls.dwSize = sizeof(controls);
  controls.dwICC = 0xFF;
  if (!InitCommonControlsEx(&controls)) {
    CErrorReporter().ShowError("InitCommonControlsEx() - Need a newer COMCTL32.DLL\n\nRe-install KAV.");
    return false;
  }
  richEdit_ = LoadLibraryA("RICHED32.DLL");
  if (richEdit_ == nullptr) {
    CErrorReporter().ShowError("Could not load RICHED32.DLL.");
    return false;
  }
  ini_ = std::make_unique<CIni>("KAV");
  DW_Init();
  // Existing or uncreatable folders are passed over: the client runs without them.
  CreateDirectoryA("Ads", nullptr);
  CreateDirectoryA("Data", nullptr);
  CreateDirectoryA("Logs", nullptr);
  errors_ = std::make_unique<CErrorReporter>();
  mainWnd_ = std::make_unique<CMainWnd>();
  return true;
}

bool CApp::CreateMainWindow() {
  int x = ini_->GetInt("Window", "x");
  int y = ini_->GetInt("Window", "y");
  const int h = ini_->GetInt("Window", "h");
  // -1 leaves a coordinate to the framework, which always picks one on the screen.
  if ((x != -1 || y != -1) && !OnSomeMonitor(x == -1 ? 0 : x, y == -1 ? 0 : y, 199, h)) {
    x = -1;
    y = -1;
  }
  g_mainWindow = DW_CreateMain(KAV_MAIN_CLASS, MainProc, x, y, 199, h, g_instance);
  if (g_mainWindow == nullptr) {
    Errors().ShowError("Could not create the KAV window.");
    return false;
  }
  ShowWindow(g_mainWindow, SW_SHOW);
  return true;
}

void CApp::Start() {
  const int dock = ini_->GetInt("Window", "Dock");
  if (dock > 0) mainWnd_->SetDockState(static_cast<unsigned short>(dock));
  mainWnd_->Start();
}

void CApp::SavePlacement() {
  if (g_mainWindow == nullptr || mainWnd_ == nullptr) return;
  // The restored rectangle, whatever the window's state: a minimised window's own rectangle
  // lies far off the screen, and a maximised one's is not the member's choice.
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof(placement);
  if (!GetWindowPlacement(g_mainWindow, &placement)) return;
  RECT r = placement.rcNormalPosition;
  if ((GetWindowLongA(g_mainWindow, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) == 0) {
    // Other top-level windows get it relative to the work area rather than the screen.
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    if (GetMonitorInfoA(MonitorFromWindow(g_mainWindow, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
      OffsetRect(&r, monitor.rcWork.left - monitor.rcMonitor.left, monitor.rcWork.top - monitor.rcMonitor.top);
    }
  }
  ini_->SetInt("Window", "x", r.left);
  ini_->SetInt("Window", "y", r.top);
  const unsigned short dock = mainWnd_->DockState();
  if (dock == 0) ini_->SetInt("Window", "h", r.bottom - r.top);
  ini_->SetInt("Window", "Dock", dock);
}

CApp::~CApp() {
  if (g_mainWindow != nullptr) {
    HWND window = g_mainWindow;
    g_mainWindow = nullptr;
    DestroyWindow(window);
  }
  mainWnd_.reset();
  errors_.reset();
  ini_.reset();
  WSACleanup();
  if (richEdit_ != nullptr) FreeLibrary(richEdit_);
  if (comStarted_) CoUninitialize();
  g_app = nullptr;
}
