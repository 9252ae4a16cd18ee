// panes.dll: main window, message loop, dialog classes and their registry, placement,
// window shape and the small text services. The look lives in frame_win.cpp, the shared
// windows in info_win.cpp and balloon_win.cpp.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "outside/panes/datetext.h"
#include "proto/fieldtext.h"
#include "outside/panes/layout.h"
#include "outside/panes/panes.h"
#include "outside/panes/registry.h"
#include "outside/panes/shared_win.h"

namespace panes {

namespace {

HINSTANCE g_module = nullptr;

DialogRegistry<DLG_WINDOW_STRUCT>& Dialogs() {
  static DialogRegistry<DLG_WINDOW_STRUCT> dialogs;
  return dialogs;
}

// The callers' procedures behind the classes that DW_CreateMain and DW_CreateDlgClass
// register with a procedure of ours. A class is known by its name's atom and the module it
// was registered for: two libraries may register the same name.
struct ClassProc {
  ATOM atom;
  HINSTANCE module;
  WNDPROC proc;
};

class ClassProcs {
 public:
  void Set(ATOM atom, HINSTANCE module, WNDPROC proc) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& c : classes_) {
      if (c.atom == atom && c.module == module) {
        c.proc = proc;
        return;
      }
    }
    classes_.push_back({atom, module, proc});
  }
  WNDPROC Get(ATOM atom, HINSTANCE module) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& c : classes_) {
      if (c.atom == atom && c.module == module) return c.proc;
    }
    return nullptr;
  }

 private:
  mutable std::mutex lock_;
  std::vector<ClassProc> classes_;
};

ClassProcs& DialogProcs() {
  static ClassProcs procs;
  return procs;
}

ClassProcs& MainProcs() {
  static ClassProcs procs;
  return procs;
}

WNDPROC ProcOf(const ClassProcs& procs, HWND window) {
  auto atom = static_cast<ATOM>(GetClassWord(window, GCW_ATOM));
  auto module = reinterpret_cast<HINSTANCE>(GetClassLongPtrA(window, GCLP_HMODULE));
  return procs.Get(atom, module);
}

LRESULT CALLBACK MainClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = ProcOf(MainProcs(), window);
  if (proc == nullptr) return DefWindowProcA(window, message, wParam, lParam);
  LRESULT result = CallWindowProcA(proc, window, message, wParam, lParam);
  // Default activation handling draws the system's frame over the one the procedure paints
  // on WM_NCPAINT; let it paint its own again.
  if (message == WM_NCACTIVATE && IsWindowVisible(window)) SendMessageA(window, WM_NCPAINT, 1, 0);
  return result;
}

// Every window of a dialog class comes here first, so the registry entry can leave with
// the window even when its procedure forgot DW_CloseDlg: a later window that gets the same
// handle must not find a dead record.
LRESULT CALLBACK DialogClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = ProcOf(DialogProcs(), window);
  LRESULT result = proc != nullptr ? CallWindowProcA(proc, window, message, wParam, lParam)
                                   : DefDlgProcA(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) Dialogs().Remove(window);
  return result;
}

std::mutex g_startLock;
bool g_started = false;
HFONT g_textFont = nullptr;

bool RegisterOnce(const WNDCLASSEXA& wc) {
  if (RegisterClassExA(&wc) != 0) return true;
  return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

Box WorkAreaOf(HWND window) {
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
  if (monitor == nullptr || !GetMonitorInfoA(monitor, &info)) {
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &info.rcWork, 0);
  }
  return {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

Box PrimaryWorkArea() {
  RECT r = {};
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0)) {
    r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  return {r.left, r.top, r.right, r.bottom};
}

// Sends a message to the root dialog it belongs to when that dialog is registered, so Tab,
// Enter, Esc and mnemonics work in the libraries' modeless dialogs.
bool RouteToDialog(MSG& msg) {
  if (msg.hwnd == nullptr) return false;
  HWND root = GetAncestor(msg.hwnd, GA_ROOT);
  if (root == nullptr || !Dialogs().Contains(root)) return false;
  return IsDialogMessageA(root, &msg) != FALSE;
}

void Deliver(MSG& msg) {
  if (RouteToDialog(msg)) return;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}

// Registers `name` for `instance` to run `proc`. A class of that name registered before
// through us only changes its procedure; one left by someone else is replaced when no window
// still uses it.
bool RegisterMainClass(const char* name, WNDPROC proc, HINSTANCE instance) {
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = MainClassProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = nullptr;
  wc.lpszClassName = name;
  ATOM atom = RegisterClassExA(&wc);
  if (atom == 0) {
    if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    WNDCLASSEXA old = {};
    old.cbSize = sizeof old;
    atom = static_cast<ATOM>(GetClassInfoExA(instance, name, &old));
    if (atom == 0) return false;
    if (old.lpfnWndProc != MainClassProc) {
      if (!UnregisterClassA(name, instance)) return false;
      atom = RegisterClassExA(&wc);
      if (atom == 0) return false;
    }
  }
  MainProcs().Set(atom, instance, proc);
  return true;
}

}  // namespace

HINSTANCE Module() {
  if (g_module == nullptr) {
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&Module), &g_module);
  }
  return g_module;
}

HFONT TextFont() {
  EnsureStarted();
  return g_textFont != nullptr ? g_textFont : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

bool EnsureStarted() {
  std::lock_guard<std::mutex> hold(g_startLock);
  if (g_started) return true;
  HCURSOR arrow = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));

  WNDCLASSEXA info = {};
  info.cbSize = sizeof info;
  info.style = CS_DBLCLKS | CS_SAVEBITS;
  info.lpfnWndProc = DefDlgProcA;
  info.cbWndExtra = DLGWINDOWEXTRA;
  info.hInstance = Module();
  info.hCursor = arrow;
  info.lpszClassName = kInfoClass;

  WNDCLASSEXA balloon = {};
  balloon.cbSize = sizeof balloon;
  balloon.style = CS_SAVEBITS;
  balloon.lpfnWndProc = BalloonProc;
  balloon.hInstance = Module();
  balloon.hCursor = arrow;
  balloon.lpszClassName = kBalloonClass;

  if (!RegisterOnce(info) || !RegisterOnce(balloon)) return false;
  if (g_textFont == nullptr) {
    g_textFont = CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
  }
  g_started = true;
  return true;
}

}  // namespace panes

using namespace panes;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

BOOL PANES_CALL DW_Init(void) { return EnsureStarted() ? TRUE : FALSE; }

HWND PANES_CALL DW_CreateMain(const char* className, WNDPROC proc, int x, int y, int width, int height,
                              HINSTANCE instance) {
  if (className == nullptr || *className == '\0' || proc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  EnsureStarted();
  if (instance == nullptr) instance = GetModuleHandleA(nullptr);
  if (!RegisterMainClass(className, proc, instance)) return nullptr;

  Spot at = PlaceMain(PrimaryWorkArea(), x, y, width, height);
  const DWORD style = WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, className, className, style, at.x, at.y, at.width, at.height,
                                nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return nullptr;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  return window;
}

int PANES_CALL DW_MSGLoop(void) {
  MSG msg = {};
  for (;;) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got == -1) return -1;
    Deliver(msg);
  }
}

BOOL PANES_CALL DW_Idle(void) {
  MSG msg = {};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The quit belongs to the outer loop; PostQuitMessage keeps it behind what is pending.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return FALSE;
    }
    Deliver(msg);
  }
  return TRUE;
}

BOOL PANES_CALL DW_CreateDlgClass(HINSTANCE instance, const char* className, WNDPROC proc) {
  if (className == nullptr || *className == '\0' || proc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (instance == nullptr) instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = DialogClassProc;
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.lpszClassName = className;
  ATOM atom = RegisterClassExA(&wc);
  if (atom == 0) {
    if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return FALSE;
    // Registered before for this module: through us, only the procedure changes.
    WNDCLASSEXA old = {};
    old.cbSize = sizeof old;
    atom = static_cast<ATOM>(GetClassInfoExA(instance, className, &old));
    if (atom == 0 || old.lpfnWndProc != DialogClassProc) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return FALSE;
    }
  }
  DialogProcs().Set(atom, instance, proc);
  return TRUE;
}

DLG_WINDOW_STRUCT* PANES_CALL DW_NewDlg(HWND window, void* record, void* param1, void* param2) {
  DLG_WINDOW_STRUCT entry = {};
  entry.window = window;
  entry.data = record;
  entry.param1 = param1;
  entry.param2 = param2;
  return Dialogs().Add(entry);
}

DLG_WINDOW_STRUCT* PANES_CALL DW_FindDlg(HWND window) { return Dialogs().Find(window); }

BOOL PANES_CALL DW_CloseDlg(HWND window) { return Dialogs().Remove(window) ? TRUE : FALSE; }

BOOL PANES_CALL DW_Center(HWND window, BOOL screen) {
  RECT r = {};
  if (window == nullptr || !GetWindowRect(window, &r)) return FALSE;
  Box area = WorkAreaOf(window);
  HWND owner = screen ? nullptr : GetWindow(window, GW_OWNER);
  RECT o = {};
  if (owner != nullptr && GetWindowRect(owner, &o)) area = {o.left, o.top, o.right, o.bottom};
  Spot at = CenterIn(area, r.right - r.left, r.bottom - r.top);
  POINT p = {at.x, at.y};
  HWND parent = GetParent(window);
  if ((GetWindowLongPtrA(window, GWL_STYLE) & WS_CHILD) != 0 && parent != nullptr) {
    ScreenToClient(parent, &p);
  }
  return SetWindowPos(window, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL PANES_CALL DW_ReRound(HWND window) {
  constexpr int kCorner = 12;
  RECT r = {};
  if (window == nullptr || !GetWindowRect(window, &r)) return FALSE;
  HRGN shape = CreateRoundRectRgn(0, 0, r.right - r.left + 1, r.bottom - r.top + 1, kCorner, kCorner);
  if (shape == nullptr) return FALSE;
  // The window owns the region from here on; only a refused one is ours to free.
  if (SetWindowRgn(window, shape, TRUE) == 0) {
    DeleteObject(shape);
    return FALSE;
  }
  return TRUE;
}

void PANES_CALL DW_FormatFT(FILETIME time, char* text) {
  constexpr size_t kTextSize = 100;
  if (text == nullptr) return;
  SYSTEMTIME utc = {}, local = {};
  if (!FileTimeToSystemTime(&time, &utc)) {
    JoinDateTime(text, kTextSize, "N/A", "N/A");
    return;
  }
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  char date[64] = "N/A";
  char clock[64] = "N/A";
  if (GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, date, sizeof date) == 0) {
    lstrcpynA(date, "N/A", sizeof date);
  }
  if (GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &local, nullptr, clock, sizeof clock) == 0) {
    lstrcpynA(clock, "N/A", sizeof clock);
  }
  JoinDateTime(text, kTextSize, date, clock);
}

void PANES_CALL DW_Strip(char* text, size_t size) { proto::StripField(text, size); }
