#include "client/app_win.h"

#include <commctrl.h>
#include <objbase.h>
#include <winsock2.h>

#include "client/kav_win.h"
#include "client/mainwnd_win.h"
#include "common/error.h"
#include "common/ini.h"
#include "common/mainmsg.h"
#include "outside/panes/panes.h"

HINSTANCE g_instance = nullptr;
HWND g_mainWindow = nullptr;
bool g_tracking = false;

namespace {
CApp* g_app = nullptr;
// Stand-ins used only if a library calls in before the application object exists.
CIni* g_fallbackIni = nullptr;
CErrorReporter g_fallbackErrors;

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

void CApp::CreateMainWindow() {
  const int x = ini_->GetInt("Window", "x");
  const int y = ini_->GetInt("Window", "y");
  const int h = ini_->GetInt("Window", "h");
  g_mainWindow = DW_CreateMain(KAV_MAIN_CLASS, MainProc, x, y, 199, h, g_instance);
  if (g_mainWindow != nullptr) ShowWindow(g_mainWindow, SW_SHOW);
}

void CApp::Start() {
  const int dock = ini_->GetInt("Window", "Dock");
  if (dock > 0) mainWnd_->SetDockState(static_cast<unsigned short>(dock));
  mainWnd_->Start();
}

void CApp::SavePlacement() {
  if (g_mainWindow == nullptr || mainWnd_ == nullptr) return;
  RECT r = {};
  if (!GetWindowRect(g_mainWindow, &r)) return;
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
