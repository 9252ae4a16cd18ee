#include "client/mainwnd_win.h"

#include <windowsx.h>

#include <cstdio>

#include "client/appbar_win.h"
#include "client/hotspot_win.h"
#include "client/kav_win.h"
#include "client/layout.h"
#include "client/painter_win.h"
#include "client/product.h"
#include "client/session_win.h"
#include "client/status_win.h"
#include "client/tray_win.h"
#include "common/error.h"
#include "common/ini.h"
#include "common/mainmsg.h"
#include "proto/records.h"
#include "icons/iconry.h"
#include "outside/courier/courier.h"
#include "outside/panes/panes.h"
#include "roster/rollo.h"

namespace {

bool Readable(const void* p) {
  MEMORY_BASIC_INFORMATION m = {};
  if (VirtualQuery(p, &m, sizeof(m)) != sizeof(m) || m.State != MEM_COMMIT) return false;
  if (m.Protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
  return (m.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                       PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// Copies a NUL-terminated text (cut to size - 1) from an address that may be anything,
// checking each page before touching it. Null reads as empty; unreadable gives false.
bool CopyReadableText(const void* from, char* out, size_t size) {
  out[0] = '\0';
  if (from == nullptr) return true;
  SYSTEM_INFO si = {};
  GetSystemInfo(&si);
  const uintptr_t page = si.dwPageSize ? si.dwPageSize : 4096;
  const char* p = static_cast<const char*>(from);
  for (size_t i = 0; i + 1 < size; ++i) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p + i);
    if ((i == 0 || at % page == 0) && !Readable(p + i)) {
      out[0] = '\0';
      return false;
    }
    out[i] = p[i];
    if (p[i] == '\0') return true;
  }
  out[size - 1] = '\0';
  return true;
}

constexpr ULONG_PTR kGameInfoTag = 1000;
constexpr uint16_t kTrayId = 10;

RECT ToRect(const kav::Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
}  // namespace

CMainWnd::CMainWnd() : painter_(std::make_unique<CPainter>()) {
  painter_->LoadInitialSkin();
  session_ = std::make_unique<CSession>();
  taskbarCreated_ = RegisterWindowMessageA("TaskbarCreated");
}

CMainWnd::~CMainWnd() {
  // An empty name is the unloaded stand-in skin: writing it would leave an empty setting.
  if (painter_->skin().name()[0] != '\0') Settings().SetString("Window", "SkinM", painter_->skin().name());
  // Its removal writes Window/Dock once more, with its state.
  appBar_.reset();
  // The session goes Offline, telling the contacts, before its connection closes.
  session_.reset();
  tray_.reset();
  DestroyBalloon();
  painter_.reset();
  hotspots_.clear();
}

void CMainWnd::Start() {
  HWND w = g_mainWindow;
  DU_Init(w);
  tray_ = std::make_unique<CTrayIcon>(w, kTrayId, "Off", "KAV");
  // Bottom-anchored hotspots keep the bottom height of the skin they were made with.
  const int anchor = painter_->skin().bottom().height();
  for (const kav::HotspotDef& def : kav::kHotspots) {
    hotspots_.push_back(std::make_unique<CHotspot>(w, def.rect, def.bottom ? anchor : 0, def.command));
  }
  session_->Start();
  SetTimer(w, TIMER_STARTDOCK, 1, nullptr);
  SetTimer(w, TIMER_BALLOON, 250, nullptr);
  SetTimer(w, TIMER_AD, 25000, nullptr);
  SetTimer(w, TIMER_KEEPALIVE, 60000, nullptr);
  SetTimer(w, TIMER_TRAYFLASH, 500, nullptr);
  SetTimer(w, TIMER_GAMEWATCH, 5000, nullptr);
}

int CMainWnd::ClientHeight() const {
  RECT client = {};
  if (g_mainWindow != nullptr) GetClientRect(g_mainWindow, &client);
  return client.bottom - client.top;
}

void CMainWnd::OnPaint(HWND window) {
  HDC dc = painter_->BeginPaint(window, focus_);
  if (dc == nullptr) return;
  RECT client = {};
  GetClientRect(window, &client);
  const int height = client.bottom - client.top;
  painter_->PaintMemberNumber(session_->memberNumber(), ToRect(kav::kMemberNumberRect));
  PaintStatus(*painter_, session_->status(),
              ToRect(kav::StatusAreaRect(height, painter_->skin().bottom().height())));
  DU_Paint(dc, ToRect(kav::ContactListRect(height)));
  painter_->PaintIconButton(27, ToRect(kav::kLaunchButton));
  painter_->PaintIconButton(28, ToRect(kav::kSystemButton));
  painter_->PaintIconButton(54, ToRect(kav::kPrefsButton));
  for (const auto& h : hotspots_) {
    if (h->pressed() || h->hovered()) {
      painter_->PaintFrame(h->current(), h->pressed());
      break;
    }
  }
  painter_->EndPaint();
}

void CMainWnd::ShowStatusTray() {
  if (tray_ != nullptr) ::ShowStatusTray(*tray_, session_->status(), session_->memberNumber());
}

void CMainWnd::OnTrayFlashTimer() {
  if (tray_ == nullptr) return;
  char icon[100] = {};
  char tip[100] = {};
  const bool waits = DU_EventIcon(flash_.blink, icon, tip);
  icon[sizeof(icon) - 1] = '\0';
  tip[sizeof(tip) - 1] = '\0';
  switch (kav::StepFlash(&flash_, waits)) {
    case kav::FlashAction::kRestore:
      ShowStatusTray();
      break;
    case kav::FlashAction::kBlank:
      tray_->Set("Blank", "KAV %s", tip);
      break;
    case kav::FlashAction::kEventIcon:
      tray_->Set(icon, "KAV %s", tip);
      break;
    case kav::FlashAction::kNone:
      break;
  }
}

void CMainWnd::OnTrayNotify(HWND window, LPARAM mouse) {
  switch (static_cast<UINT>(mouse)) {
    case WM_LBUTTONDBLCLK:
      if (!DU_DoNextEvent()) {
        ShowWindow(window, SW_SHOW);
        SetForegroundWindow(window);
      }
      break;
    case WM_RBUTTONDOWN:
      MainMenu(window, nullptr);
      break;
    default:
      break;
  }
}

void CMainWnd::OnTimer(HWND window, UINT_PTR id) {
  switch (id) {
    case TIMER_BALLOON:
      OnBalloonTimer(window);
      break;
    case TIMER_RECONNECT:
      session_->OnReconnectTimer();
      break;
    case TIMER_KEEPALIVE:
      session_->OnKeepAliveTimer();
      break;
    case TIMER_STARTDOCK:
      KillTimer(window, TIMER_STARTDOCK);
      PostMessageA(window, WM_SHOWWINDOW, 0, 0);
      PostMessageA(window, WM_SHOWWINDOW, 1, 0);
      break;
    case TIMER_TRAYFLASH:
      OnTrayFlashTimer();
      break;
    default:
      break;
  }
}

void CMainWnd::ShowAbout() {
  char text[512];
  snprintf(text, sizeof(text), "KAV build %u\n%s\n%s", static_cast<unsigned>(KAV_BUILD), KAV_COPYRIGHT,
           KAV_WEB_ADDRESS);
  DW_Info("About KAV", text, static_cast<HICON>(DR_Icon("On")));
}

const RECT* CMainWnd::HotspotRect(LPARAM lParam) const {
  // Only a hotspot's own click carries a rectangle; anything else opens at the cursor.
  for (const auto& h : hotspots_) {
    if (reinterpret_cast<LPARAM>(&h->current()) == lParam) return &h->current();
  }
  return nullptr;
}

void CMainWnd::OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
  const unsigned command = LOWORD(wParam);
  if (command >= 5000) {
    painter_->SelectSkin(command);
    return;
  }
  switch (command) {
    case 1:
      MainMenu(window, HotspotRect(lParam));
      break;
    case 2:
      StatusMenu(window, HotspotRect(lParam));
      break;
    case 7:
      RequestQuit();
      break;
    case CMD_STATUS_ONLINE:
    case CMD_STATUS_OFFLINE:
    case CMD_STATUS_AWAY:
    case CMD_STATUS_NA:
      session_->SetStatus(static_cast<uint16_t>(command));
      break;
    case 13:
      ShowAbout();
      break;
    case 15: {
      const int onTop = Settings().GetInt("Window", "OnTop") <= 0 ? 1 : 0;
      Settings().SetInt("Window", "OnTop", onTop);
      SetWindowPos(window, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      break;
    }
    case 19:
      SetDock(10);
      break;
    case 20:
      SetDock(20);
      break;
    case 21:
      SetDock(0);
      Drag(true);
      break;
    case 22: case 23: case 24: case 25: case 26: case 49: case 55: case 56: case 57: case 61: case 62:
      DU_RCommand(static_cast<unsigned short>(command));
      break;
    case 29: case 30: case 31: case 32: case 33: case 34: case 35: case 36: case 38:
      Errors().ShowInfo("Not yet implemented");
      break;
    case 51:
    case 52:
    case 53: {
      Settings().SetInt("KAV", "View", command == 51 ? 1 : command == 52 ? 2 : 0);
      const int view = Settings().GetInt("KAV", "View");
      DU_View(view);
      break;
    }
    case 54:
      PreferencesMenu(window, HotspotRect(lParam));
      break;
    // 16 (Add New Users) waits for the search wizard; 27 and 37 to 48, 58 and 59 for the game
    // launcher and the scanner. Their menu places stay; choosing them does nothing yet.
    default:
      break;
  }
}

void CMainWnd::OnKeyDown(HWND window, WPARAM key) {
  if (key == VK_ESCAPE) {
    if (MessageBoxA(window, "Do you want to quit KAV?", "KAV", MB_YESNO | MB_ICONQUESTION) == IDYES) {
      RequestQuit();
    }
  } else if (key == VK_F5) {
    USER_INFO_STRUCT nobody = {};
    DM_Send(nobody, STATUS_OFFLINE, static_cast<unsigned long>(session_->memberNumber()), window);
  }
}

LRESULT CMainWnd::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    if (tray_ != nullptr) tray_->Readd();
    return 0;
  }
  switch (message) {
    case WM_SIZE: {
      RECT c = {};
      GetClientRect(window, &c);
      const kav::Rect s = kav::WindowShape({c.left, c.top, c.right, c.bottom});
      HRGN shape = CreateRoundRectRgn(s.left, s.top, s.right, s.bottom, kav::kShapeCorner, kav::kShapeCorner);
      // The window owns the region from here on; only a refused one is ours to free.
      if (shape != nullptr && SetWindowRgn(window, shape, TRUE) == 0) DeleteObject(shape);
      break;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) {
        const bool changed = painter_->Realize(window);
        // The default handling gives the activated window the keyboard focus.
        DefWindowProcA(window, message, wParam, lParam);
        return changed ? 1 : 0;
      }
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      SetFocusState(message == WM_SETFOCUS);
      break;
    case WM_PAINT:
      OnPaint(window);
      return 0;
    case WM_CLOSE:
      RequestQuit();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SHOWWINDOW:
      OnShowWindow(wParam != 0);
      break;
    case WM_GETMINMAXINFO:
      OnMinMaxInfo(window, reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      if (item != nullptr && item->CtlType == ODT_MENU) painter_->DrawMenuItem(item);
      return 1;
    }
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (item != nullptr && item->CtlType == ODT_MENU) painter_->MeasureMenuItem(item);
      return 1;
    }
    case WM_COPYDATA: {
      auto* data = reinterpret_cast<COPYDATASTRUCT*>(lParam);
      return (data != nullptr && data->dwData == kGameInfoTag) ? 1 : 0;
    }
    case WM_NCPAINT:
      DW_PaintNC(window);
      return 0;
    case WM_NCMOUSEMOVE:
      Hover(0, 0);
      break;
    case WM_KEYDOWN:
      OnKeyDown(window, wParam);
      return 0;
    case WM_COMMAND:
      OnCommand(window, wParam, lParam);
      return 0;
    case WM_TIMER:
      OnTimer(window, wParam);
      return 0;
    case WM_MOUSEMOVE: {
      const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
      if (x != lastMouseX_ || y != lastMouseY_) {
        lastMouseX_ = x;
        lastMouseY_ = y;
        Hover(x, y);
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      OnButtonDown(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_LBUTTONUP:
      OnLeftButtonUp(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_LBUTTONDBLCLK:
      if (!hotspots_.empty()) {
        DU_RClick();
        DU_UserEvent();
      }
      break;
    case WM_RBUTTONUP:
      OnRightButtonUp(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_QUERYNEWPALETTE:
      return painter_->Realize(window) ? 1 : 0;
    case WM_PALETTECHANGED:
      if (reinterpret_cast<HWND>(wParam) != window) painter_->Realize(window);
      break;
    case MM_TRAYNOTIFY:
      OnTrayNotify(window, lParam);
      return 0;
    case MM_MESSAGEBOX: {
      // The texts are pointers into this process; any process can send the message, so they
      // are read only where memory is really readable.
      char text[1000], caption[256];
      if (CopyReadableText(reinterpret_cast<const void*>(wParam), text, sizeof(text)) &&
          CopyReadableText(reinterpret_cast<const void*>(lParam), caption, sizeof(caption))) {
        MessageBoxA(GetActiveWindow(), text, caption, MB_OK);
      }
      break;
    }
    case MM_STATUSCHANGED: {
      // Every status change ends here (SetStatus sends it): the tray follows with the area.
      ShowStatusTray();
      RECT area = ToRect(kav::StatusAreaRect(ClientHeight(), painter_->skin().bottom().height()));
      InvalidateRect(window, &area, FALSE);
      break;
    }
    case MM_GETSTATUS:
      return session_->status();
    case MM_GETMEMBERNUMBER:
      return session_->memberNumber();
    case MM_CONNECTRESULT:
      session_->OnConnectResult(wParam, lParam);
      break;
    case MM_SERVERSOCKET:
      session_->OnSocketEvent(wParam, LOWORD(lParam), HIWORD(lParam));
      break;
    case MM_READMORE:
      session_->OnReadMore(wParam);
      return 0;
    case MM_GETSERVERSOCKET:
      return static_cast<LRESULT>(session_->ServerSocket());
    case MM_SEND1335:
      session_->Send1335();
      break;
    case MM_GETGAMEINFO:
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}
