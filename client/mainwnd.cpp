/*
 * Takes the main window's messages and hands them to the session and the painter that the window
 * object owns. WindowProc is the way in: commands, keys and timers go on to their handlers, and
 * library requests to the session. Painting reads the member number and status from the session,
 * so a status change needs only an invalidated window to show. Start needs g_mainWindow to be set
 * already, since the session's start and the timers follow from it.
 */
#include "client/mainwnd.h"

#include <cstdio>

#include "client/kav.h"
#include "client/painter.h"
#include "client/product.h"
#include "client/session.h"
#include "common/error.h"
#include "common/ini.h"
#include "common/mainmsg.h"
#include "common/records.h"
#include "icons/iconry.h"
#include "outside/panes/panes.h"
#include "roster/rollo.h"

namespace {
constexpr int kWidth = 199;
constexpr ULONG_PTR kGameInfoTag = 1000;
}  // namespace

CMainWnd::CMainWnd() : painter_(std::make_unique<CPainter>()), session_(std::make_unique<CSession>()) {}

CMainWnd::~CMainWnd() {
  // Session last among the network parts: it goes Offline before its connection closes.
  session_.reset();
  painter_.reset();
}

void CMainWnd::Start() {
  DU_Init(g_mainWindow);
  session_->Start();
  // With a null window SetTimer would ignore the ids given here, and OnTimer could not tell the
  // timers apart.
  HWND w = g_mainWindow;
  SetTimer(w, TIMER_STARTDOCK, 1, nullptr);
  SetTimer(w, TIMER_BALLOON, 250, nullptr);
  SetTimer(w, TIMER_AD, 25000, nullptr);
  SetTimer(w, TIMER_KEEPALIVE, 60000, nullptr);
  SetTimer(w, TIMER_TRAYFLASH, 500, nullptr);
  SetTimer(w, TIMER_GAMEWATCH, 5000, nullptr);
  started_ = true;
}

void CMainWnd::OnPaint(HWND window) {
  painter_->Paint(window, focus_, session_->memberNumber(), session_->status());
}

void CMainWnd::OnTimer(HWND window, UINT_PTR id) {
  switch (id) {
    case TIMER_RECONNECT:
      session_->OnReconnectTimer();
      break;
    case TIMER_KEEPALIVE:
      session_->OnKeepAliveTimer();
      break;
    case TIMER_STARTDOCK:
      // Windows timers repeat until killed, and this step is wanted once. The two messages are
      // posted, so they are handled in order, hide before show, after this tick has returned.
      KillTimer(window, TIMER_STARTDOCK);
      PostMessageA(window, WM_SHOWWINDOW, 0, 0);
      PostMessageA(window, WM_SHOWWINDOW, 1, 0);
      break;
    default:
      break;
  }
}

void CMainWnd::ShowAbout() {
  char text[512];
  snprintf(text, sizeof(text), "KAV build %u\n%s\n%s", static_cast<unsigned>(KAV_BUILD), KAV_COPYRIGHT,
           KAV_WEB_ADDRESS);
  DW_Info(const_cast<char*>("About KAV"), text, static_cast<HICON>(DR_Icon(const_cast<char*>("On"))));
}

void CMainWnd::OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
  // Only the low word is the command's id; the high word tells menus, accelerators and control
  // notifications apart.
  const unsigned command = LOWORD(wParam);
  switch (command) {
    case 7:
      RequestQuit();
      break;
    case CMD_STATUS_ONLINE:
    case CMD_STATUS_OFFLINE:
    case CMD_STATUS_AWAY:
    case CMD_STATUS_NA:
      // Status commands share their numbers with the status codes, so the id is passed on as the
      // new status.
      session_->SetStatus(static_cast<uint16_t>(command));
      break;
    case 13:
      ShowAbout();
      break;
    case 15: {
      // A zero or negative setting counts as off and becomes 1; a positive one becomes 0.
      const int onTop = Settings().GetInt("Window", "OnTop") <= 0 ? 1 : 0;
      Settings().SetInt("Window", "OnTop", onTop);
      SetWindowPos(window, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      break;
    }
    default:
      break;
  }
}

void CMainWnd::OnKeyDown(HWND window, WPARAM key) {
  if (key == VK_ESCAPE) {
    if (MessageBoxA(window, "Do you want to quit KAV?", "KAV", MB_YESNO | MB_ICONQUESTION) == IDYES) {
      RequestQuit();
    }
  }
}

LRESULT CMainWnd::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      DW_ReRound(window);
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      focus_ = (message == WM_SETFOCUS);
      InvalidateRect(window, nullptr, FALSE);
      break;
    case WM_PAINT:
      OnPaint(window);
      return 0;
    case WM_CLOSE:
      // Returning here keeps DefWindowProcA from destroying the window; the message loop ends
      // first and shutdown follows in its own order.
      RequestQuit();
      return 0;
    case WM_ERASEBKGND:
      // Claims the background as erased, so that Windows does not fill it before WM_PAINT and make
      // the window flicker.
      return 1;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      // Equal minimum and maximum widths stop the user from resizing the window sideways.
      info->ptMinTrackSize.x = kWidth;
      info->ptMaxTrackSize.x = kWidth;
      return 0;
    }
    case WM_COPYDATA: {
      auto* data = reinterpret_cast<COPYDATASTRUCT*>(lParam);
      return (data != nullptr && data->dwData == kGameInfoTag) ? 1 : 0;
    }
    case WM_NCPAINT:
      DW_PaintNC(window);
      return 0;
    case WM_KEYDOWN:
      OnKeyDown(window, wParam);
      return 0;
    case WM_COMMAND:
      OnCommand(window, wParam, lParam);
      return 0;
    case WM_TIMER:
      OnTimer(window, wParam);
      return 0;
    case MM_MESSAGEBOX:
      // Both parameters are plain pointers, text then caption, and must stay valid in this process
      // until the box is closed.
      MessageBoxA(GetActiveWindow(), reinterpret_cast<const char*>(wParam),
                  reinterpret_cast<const char*>(lParam), MB_OK);
      break;
    case MM_STATUSCHANGED:
      InvalidateRect(window, nullptr, FALSE);
      break;
    case MM_GETSTATUS:
      // The answer is the message's result, so callers must send this request; a posted one would
      // lose it.
      return session_->status();
    case MM_GETMEMBERNUMBER:
      return session_->memberNumber();
    case MM_CONNECTRESULT:
      session_->OnConnectResult(wParam, lParam);
      break;
    case MM_SERVERSOCKET:
      session_->OnSocketEvent(wParam, LOWORD(lParam), HIWORD(lParam));
      break;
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
  // Cases that end in break get the default handling as well, and its result is what their sender
  // receives.
  return DefWindowProcA(window, message, wParam, lParam);
}
