/*
 * Builds the main window's parts, routes its messages, commands and timer ticks, paints it and
 * takes it down again. Messages enter at WindowProc, which looks them up in kMessages; WM_COMMAND
 * goes on through OnCommand to kCommands, and WM_TIMER through OnTimer. The handlers pass work on
 * to the session, the painter, the tray icon and the contact list library (the DU_ calls). The
 * constructor makes what needs no window, while Start needs g_mainWindow and creates the tray
 * icon, the hotspots and the ads. Handlers that may run before Start therefore test tray_, ads_ or
 * hotspots_ first.
 */
#include "client/mainwnd_win.h"

#include <windowsx.h>

#include <cstdio>

#include "client/adrotator_win.h"
#include "client/appbar_win.h"
#include "client/dock.h"
#include "client/hotspot_win.h"
#include "client/kav_win.h"
#include "client/launcher_win.h"
#include "client/layout.h"
#include "client/painter_win.h"
#include "client/build.h"
#include "client/product.h"
#include "client/session_win.h"
#include "client/status_win.h"
#include "client/tray_win.h"
#include "common/error.h"
#include "common/ini.h"
#include "proto/mainmsg.h"
#include "proto/records.h"
#include "icons/iconry.h"
#include "outside/courier/courier.h"
#include "outside/panes/panes.h"
#include "roster/rollo.h"
#include "roster/strangers.h"
#include "proto/text.h"
#include "wizards/enrol.h"

namespace {

// VirtualQuery describes the page that holds the address without touching it. Protection is tested
// by masks because modifier bits can be set beside the basic access value.
bool Readable(const void* p) {
  MEMORY_BASIC_INFORMATION m = {};
  if (VirtualQuery(p, &m, sizeof(m)) != sizeof(m) || m.State != MEM_COMMIT) return false;
  // Guard pages count as unreadable: touching one raises an exception and uses up the guard.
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
  // Stops one short of size to leave room for the terminator: a 1000-byte buffer takes at most 999
  // characters.
  for (size_t i = 0; i + 1 < size; ++i) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p + i);
    // Protection is the same throughout a page, so one query per page is enough. With 4096-byte
    // pages, a text at 0x1FF0 is checked at i = 0 and again at i = 16, where 0x2000 begins.
    if ((i == 0 || at % page == 0) && !Readable(p + i)) {
      // A text that runs into an unreadable page is dropped whole, so the caller never sees half
      // of it.
      out[0] = '\0';
      return false;
    }
    out[i] = p[i];
    if (p[i] == '\0') return true;
  }
  out[size - 1] = '\0';
  return true;
}

// The contact list library acts on its command target.
void ContactCommand(CMainWnd&, HWND, unsigned command, LPARAM) { DU_RCommand(static_cast<unsigned short>(command)); }

void NotYetImplemented(CMainWnd&, HWND, unsigned, LPARAM) { Errors().ShowInfo("Not yet implemented"); }

// The System Events button: the server's next waiting message, or word that none waits.
void SystemEvents(CMainWnd&, HWND, unsigned, LPARAM) {
  if (!DU_DoSystemEvent()) Errors().ShowInfo("No system messages are waiting.");
}
constexpr uint16_t kTrayId = 10;

RECT ToRect(const kav::Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
}  // namespace

// Runs without a window: the skin, the session object and the message number are ready before
// Start attaches the rest.
CMainWnd::CMainWnd() : painter_(std::make_unique<CPainter>()) {
  painter_->LoadInitialSkin();
  session_ = std::make_unique<CSession>();
  // Windows sends this message when it has made a new taskbar. It has no fixed number, so it is
  // looked up by name; 0 means the lookup failed.
  taskbarCreated_ = RegisterWindowMessageA("TaskbarCreated");
}

// The parts are released by hand because the order matters. Left to the members' reverse order,
// ads_ and tray_ would go before the session and the app bar, and the painter last.
CMainWnd::~CMainWnd() {
  // An empty name is the unloaded stand-in skin: writing it would leave an empty setting.
  if (painter_->skin().name()[0] != '\0') Settings().SetString("Window", "SkinM", painter_->skin().name());
  // Its removal writes Window/Dock once more, with its state.
  appBar_.reset();
  // The session goes Offline, telling the contacts, before its connection closes.
  session_.reset();
  tray_.reset();
  ads_.reset();
  DestroyBalloon();
  painter_.reset();
  hotspots_.clear();
}

// Call once g_mainWindow is set. DU_Init comes before the hotspots are made, since Hover and other
// handlers take a filled hotspots_ as leave to call the contact list library.
void CMainWnd::Start() {
  HWND w = g_mainWindow;
  DU_Init(w);
  tray_ = std::make_unique<CTrayIcon>(w, kTrayId, "Off", "KAV");
  // Bottom-anchored hotspots keep the bottom height of the skin they were made with.
  const int anchor = painter_->skin().bottom().height();
  // The order of the table is kept, and the searches for a hovered or pressed hotspot stop at the
  // first match.
  for (const kav::HotspotDef& def : kav::kHotspots) {
    hotspots_.push_back(std::make_unique<CHotspot>(w, def.rect, def.bottom ? anchor : 0, def.command));
  }
  ads_ = std::make_unique<CAdRotator>(w, ToRect(kav::kAdRect));
  ads_->Rotate();
  session_->Start();
  // Meant to fire once, as soon as the message loop runs; OnTimer kills it on its first tick. The
  // timers below keep repeating.
  SetTimer(w, TIMER_STARTDOCK, 1, nullptr);
  SetTimer(w, TIMER_BALLOON, 250, nullptr);
  SetTimer(w, TIMER_AD, 25000, nullptr);
  SetTimer(w, TIMER_KEEPALIVE, 60000, nullptr);
  SetTimer(w, TIMER_TRAYFLASH, 500, nullptr);
  SetTimer(w, TIMER_GAMEWATCH, 5000, nullptr);
}

// Without a window the rectangle stays zeroed and the height is 0.
int CMainWnd::ClientHeight() const {
  RECT client = {};
  if (g_mainWindow != nullptr) GetClientRect(g_mainWindow, &client);
  return client.bottom - client.top;
}

// Paints from the session's and the skin's state at this moment, so a change elsewhere only has to
// invalidate its area. Later steps draw over earlier ones.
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
  if (ads_ != nullptr) ads_->Paint(dc);
  painter_->PaintIconButton(27, ToRect(kav::kLaunchButton));
  painter_->PaintIconButton(28, ToRect(kav::kSystemButton));
  painter_->PaintIconButton(54, ToRect(kav::kPrefsButton));
  // Comes last so that the frame lies over the buttons and the ad. Only the first pressed or
  // hovered hotspot gets one, the same one OnLeftButtonUp would click.
  for (const auto& h : hotspots_) {
    if (h->pressed() || h->hovered()) {
      painter_->PaintFrame(h->current(), h->pressed());
      break;
    }
  }
  painter_->EndPaint();
}

void CMainWnd::ShowStatusTray() {
  // The leading :: picks the free function; without it the name would find this method, which
  // takes no arguments.
  if (tray_ != nullptr) ::ShowStatusTray(*tray_, session_->status(), session_->memberNumber());
}

// Each tick asks the library whether an event waits and lets StepFlash choose what the tray shows.
// Blank and event icon carry the same tip, so only the picture changes as it flashes.
void CMainWnd::OnTrayFlashTimer() {
  if (tray_ == nullptr) return;
  char icon[100] = {};
  char tip[100] = {};
  // Reads the blink state before StepFlash is given the chance to change it.
  const bool waits = DU_EventIcon(flash_.blink, icon, tip);
  // The library is not told the buffers' size, so the last byte is set here to make sure both
  // texts end.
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

// For a tray icon, lParam carries the mouse message itself. A double click first handles a waiting
// event, and only when there is none does it bring up the window.
void CMainWnd::OnTrayNotify(HWND window, LPARAM mouse) {
  switch (static_cast<UINT>(mouse)) {
    case WM_LBUTTONDBLCLK:
      if (!DU_DoNextEvent()) {
        ShowWindow(window, SW_SHOW);
        SetForegroundWindow(window);
      }
      break;
    case WM_RBUTTONDOWN:
      // No hotspot was clicked, so there is no rectangle to place the menu from.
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
      // SetTimer repeats until it is killed; without this the two messages below would be posted
      // again on every tick.
      KillTimer(window, TIMER_STARTDOCK);
      // Posted, not sent, so they arrive after this handler returns and in this order:
      // OnShowWindow gets false, then true.
      PostMessageA(window, WM_SHOWWINDOW, 0, 0);
      PostMessageA(window, WM_SHOWWINDOW, 1, 0);
      break;
    case TIMER_TRAYFLASH:
      OnTrayFlashTimer();
      break;
    case TIMER_AD:
      // An open balloon may quote the ad that is about to change, and Hover takes it down. This
      // happens even when the status then stops the ad from rotating.
      if (balloon_ != nullptr) Hover(0, 0);
      if (ads_ != nullptr && kav::AdRotation::TickRotates(session_->status())) ads_->Rotate();
      break;
    case TIMER_GAMEWATCH:
      session_->OnGameWatch(window);
      break;
    default:
      break;
  }
}

void CMainWnd::ShowAbout() {
  char text[512];
  snprintf(text, sizeof(text), "KAV build %u\n%s\n%s", static_cast<unsigned>(ClientBuild()), KAV_COPYRIGHT,
           KAV_WEB_ADDRESS);
  DW_Info("About KAV", text, static_cast<HICON>(DR_Icon("On")));
}

// The dialog works on copies of the host and port. The session hears of them only when the dialog
// returns nonzero, so otherwise the current server stays in use.
void CMainWnd::ChooseServer(HWND window) {
  char host[sizeof(CSession::ServerHost)] = {};
  kav::CopyText(host, sizeof(host), session_->serverHost());
  unsigned short port = session_->port();
  if (DZ_ChooseServer(window, host, static_cast<int>(sizeof(host)), &port, session_->serverKey()))
    session_->ChangeServer(host, port);
}

const RECT* CMainWnd::HotspotRect(LPARAM lParam) const {
  // Only a hotspot's own click carries a rectangle; anything else opens at the cursor.
  for (const auto& h : hotspots_) {
    // The value is compared as a number and never followed, so whatever a sender put in lParam can
    // only match or give null.
    if (reinterpret_cast<LPARAM>(&h->current()) == lParam) return &h->current();
  }
  return nullptr;
}

// Commands from hotspots, menus and keys. Commands 1, 2, 27 and 54 come only from hotspots,
// whose click passes the hotspot's rectangle; the menus are placed from it.
const CMainWnd::CommandRoute CMainWnd::kCommands[] = {
    {CMD_MAIN_MENU, CMD_MAIN_MENU, [](CMainWnd& m, HWND w, unsigned, LPARAM l) { m.MainMenu(w, m.HotspotRect(l)); }},
    {CMD_STATUS_MENU, CMD_STATUS_MENU,
     [](CMainWnd& m, HWND w, unsigned, LPARAM l) { m.StatusMenu(w, m.HotspotRect(l)); }},
    {CMD_EXIT, CMD_EXIT, [](CMainWnd&, HWND, unsigned, LPARAM) { RequestQuit(); }},
    {CMD_STATUS_ONLINE, CMD_STATUS_NA,
     [](CMainWnd& m, HWND, unsigned c, LPARAM) { m.session_->SetStatus(static_cast<uint16_t>(c)); }},
    {CMD_ABOUT, CMD_ABOUT, [](CMainWnd& m, HWND, unsigned, LPARAM) { m.ShowAbout(); }},
    {CMD_SERVER_CHOICE, CMD_SERVER_CHOICE, [](CMainWnd& m, HWND w, unsigned, LPARAM) { m.ChooseServer(w); }},
    {CMD_ON_TOP, CMD_ON_TOP, [](CMainWnd& m, HWND w, unsigned, LPARAM) { m.ToggleOnTop(w); }},
    {CMD_DOCK_LEFT, CMD_DOCK_LEFT, [](CMainWnd& m, HWND, unsigned, LPARAM) { m.SetDock(kav::DOCK_LEFT); }},
    {CMD_DOCK_RIGHT, CMD_DOCK_RIGHT, [](CMainWnd& m, HWND, unsigned, LPARAM) { m.SetDock(kav::DOCK_RIGHT); }},
    {CMD_UNDOCK, CMD_UNDOCK,
     [](CMainWnd& m, HWND, unsigned, LPARAM) {
       // The dock state is cleared first; Drag(true) then brings back the undocked size and
       // centres the window.
       m.SetDock(kav::DOCK_NONE);
       m.Drag(true);
     }},
    {CMD_CONTACT_MESSAGE, CMD_CONTACT_CHAT, ContactCommand},
    {CMD_CONTACT_QUAKE2_INFO, CMD_CONTACT_QUAKE2_INFO, ContactCommand},
    {CMD_CONTACT_SUBSPACE_INFO, CMD_CONTACT_FILE, ContactCommand},
    {CMD_CONTACT_INFO, CMD_CONTACT_IGNORE, ContactCommand},
    {CMD_CONTACTS_ONLY, CMD_CONTACTS_ONLY, [](CMainWnd& m, HWND, unsigned, LPARAM) { m.ToggleContactsOnly(); }},
    {CMD_SHARE_EMAIL, CMD_SHARE_EMAIL, [](CMainWnd& m, HWND, unsigned, LPARAM) { m.ToggleShareEmail(); }},
    {CMD_ADD_USERS, CMD_ADD_USERS, [](CMainWnd& m, HWND w, unsigned, LPARAM) { m.AddNewUsers(w); }},
    {CMD_UNREAL_MENU, CMD_SERVER_DELETE, NotYetImplemented},
    {CMD_AUTO_SEARCH, CMD_AUTO_SEARCH, NotYetImplemented},
    {CMD_VIEW_ONLINE, CMD_VIEW_ALL, [](CMainWnd& m, HWND, unsigned c, LPARAM) { m.SetView(c); }},
    {CMD_PREFERENCES_MENU, CMD_PREFERENCES_MENU,
     [](CMainWnd& m, HWND w, unsigned, LPARAM l) { m.PreferencesMenu(w, m.HotspotRect(l)); }},
    {CMD_FIRST_SKIN, 0xFFFF, [](CMainWnd& m, HWND, unsigned c, LPARAM) { m.painter_->SelectSkin(c); }},
    {CMD_SYSTEM_EVENTS, CMD_SYSTEM_EVENTS, SystemEvents},
    {CMD_GAME_MENU, CMD_GAME_MENU, [](CMainWnd& m, HWND w, unsigned, LPARAM l) { GameLaunchMenu(w, m.HotspotRect(l)); }},
    {CMD_SCAN, CMD_SCAN, [](CMainWnd& m, HWND w, unsigned c, LPARAM) { GameCommand(*m.session_, w, c); }},
    {CMD_QUAKE_LAUNCH, CMD_QUAKE2_LOCATION, [](CMainWnd& m, HWND w, unsigned c, LPARAM) { GameCommand(*m.session_, w, c); }},
    {CMD_FIRETEAM_LAUNCH, CMD_FIRETEAM_LOCATION,
     [](CMainWnd& m, HWND w, unsigned c, LPARAM) { GameCommand(*m.session_, w, c); }},
};

void CMainWnd::AddNewUsers(HWND window) {
  // Looks the connection up anew on each call instead of holding a pointer that a reconnect could
  // leave stale. Without a connection it gives 0.
  auto socketNow = [this] {
    CConnection* c = session_->connection();
    return c != nullptr ? c->GetSocket() : static_cast<SOCKET>(0);
  };
  // Signed in or nothing: the server drops searches from a connection that is not.
  DZ_Find(window, session_->ServerSocket());
  // The wizard is modal and the session may have reconnected meanwhile: ask on the current one.
  DU_RefreshIP(socketNow());
}

void CMainWnd::OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
  // The high word only tells a menu from a key or a control, so it is dropped and a command acts
  // the same from each source.
  const unsigned command = LOWORD(wParam);
  // Ranges include both ends and the first match wins, so row order decides where two ranges
  // overlap. A command without a row does nothing.
  for (const CommandRoute& route : kCommands) {
    if (command >= route.first && command <= route.last) {
      (route.handle)(*this, window, command, lParam);
      return;
    }
  }
}

void CMainWnd::ToggleOnTop(HWND window) {
  // A zero or negative setting counts as off: 0 and -1 both become 1, while 1 becomes 0.
  const int onTop = Settings().GetInt("Window", "OnTop") <= 0 ? 1 : 0;
  Settings().SetInt("Window", "OnTop", onTop);
  // The zero position and size are ignored because of the flags; only the window's place in the
  // stacking order changes.
  SetWindowPos(window, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// rollo reads the setting as each event arrives: nothing else to tell it.
void CMainWnd::ToggleContactsOnly() {
  // Only exactly 1 counts as on, so 1 becomes 0 and any other stored value becomes 1.
  Settings().SetInt(rollo::kPrivacySection, rollo::kContactsOnlyKey, Settings().GetInt(rollo::kPrivacySection, rollo::kContactsOnlyKey) == 1 ? 0 : 1);
}

// The server keeps the choice; the setting remembers it for the menu and the next sign-in.
void CMainWnd::ToggleShareEmail() {
  // Written before SendPrivacy, which is handed no value of its own.
  Settings().SetInt(rollo::kPrivacySection, kShareEmailKey, Settings().GetInt(rollo::kPrivacySection, kShareEmailKey) == 1 ? 0 : 1);
  session_->SendPrivacy();
}

void CMainWnd::SetView(unsigned command) {
  // Stores 1 for online, 2 for offline and 0 for the remaining view command in the range. The
  // library is then given the value as read back from the settings.
  Settings().SetInt("KAV", "View", command == CMD_VIEW_ONLINE ? 1 : command == CMD_VIEW_OFFLINE ? 2 : 0);
  DU_View(Settings().GetInt("KAV", "View"));
}

void CMainWnd::OnKeyDown(HWND window, WPARAM key) {
  if (key == VK_ESCAPE) {
    if (MessageBoxA(window, "Do you want to quit KAV?", "KAV", MB_YESNO | MB_ICONQUESTION) == IDYES) {
      RequestQuit();
    }
  } else if (key == VK_F5) {
    // Zeroed so that no contact's data goes into the call; the sender is this member's own number.
    USER_INFO_STRUCT nobody = {};
    DM_Send(nobody, STATUS_OFFLINE, static_cast<unsigned long>(session_->memberNumber()), window);
  }
}

// Every message the main window acts on. A handler's Reply says whether the framework's default
// handling follows; messages not listed get only that.
const CMainWnd::MessageRoute CMainWnd::kMessages[] = {
    {WM_SIZE, [](CMainWnd& m, HWND w, WPARAM, LPARAM) { return m.OnSize(w); }},
    {WM_ACTIVATE, [](CMainWnd& m, HWND w, WPARAM wp, LPARAM lp) { return m.OnActivate(w, wp, lp); }},
    {WM_SETFOCUS, [](CMainWnd& m, HWND, WPARAM, LPARAM) { return m.OnFocus(true); }},
    {WM_KILLFOCUS, [](CMainWnd& m, HWND, WPARAM, LPARAM) { return m.OnFocus(false); }},
    {WM_PAINT, [](CMainWnd& m, HWND w, WPARAM, LPARAM) { m.OnPaint(w); return kDone; }},
    {WM_CLOSE, [](CMainWnd&, HWND, WPARAM, LPARAM) { RequestQuit(); return kDone; }},
    {WM_ERASEBKGND, [](CMainWnd&, HWND, WPARAM, LPARAM) { return Reply{1, false}; }},
    {WM_SHOWWINDOW, [](CMainWnd& m, HWND, WPARAM wp, LPARAM) { m.OnShowWindow(wp != 0); return kThenDefault; }},
    {WM_GETMINMAXINFO,
     [](CMainWnd& m, HWND w, WPARAM, LPARAM lp) {
       m.OnMinMaxInfo(w, reinterpret_cast<MINMAXINFO*>(lp));
       return kDone;
     }},
    {WM_DRAWITEM, [](CMainWnd& m, HWND, WPARAM, LPARAM lp) { return m.OnDrawItem(lp); }},
    {WM_MEASUREITEM, [](CMainWnd& m, HWND, WPARAM, LPARAM lp) { return m.OnMeasureItem(lp); }},
    {WM_COPYDATA, [](CMainWnd& m, HWND, WPARAM, LPARAM lp) { return m.OnCopyData(lp); }},
    {WM_NCPAINT, [](CMainWnd&, HWND w, WPARAM, LPARAM) { DW_PaintNC(w); return kDone; }},
    {WM_NCMOUSEMOVE, [](CMainWnd& m, HWND, WPARAM, LPARAM) { m.Hover(0, 0); return kThenDefault; }},
    {WM_KEYDOWN, [](CMainWnd& m, HWND w, WPARAM wp, LPARAM) { m.OnKeyDown(w, wp); return kDone; }},
    {WM_COMMAND, [](CMainWnd& m, HWND w, WPARAM wp, LPARAM lp) { m.OnCommand(w, wp, lp); return kDone; }},
    {WM_TIMER, [](CMainWnd& m, HWND w, WPARAM wp, LPARAM) { m.OnTimer(w, wp); return kDone; }},
    {WM_MOUSEMOVE,
     [](CMainWnd& m, HWND, WPARAM, LPARAM lp) { m.OnMouseMove(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)); return kDone; }},
    {WM_LBUTTONDOWN,
     [](CMainWnd& m, HWND w, WPARAM, LPARAM lp) {
       // These macros keep the sign, and coordinates can be negative with several monitors or a
       // captured mouse. LOWORD would turn -1 into 65535.
       m.OnButtonDown(w, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
       return kDone;
     }},
    {WM_RBUTTONDOWN,
     [](CMainWnd& m, HWND w, WPARAM, LPARAM lp) {
       m.OnButtonDown(w, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
       return kDone;
     }},
    {WM_LBUTTONUP,
     [](CMainWnd& m, HWND, WPARAM, LPARAM lp) { m.OnLeftButtonUp(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)); return kDone; }},
    {WM_LBUTTONDBLCLK, [](CMainWnd& m, HWND, WPARAM, LPARAM) { m.OnDoubleClick(); return kThenDefault; }},
    {WM_RBUTTONUP,
     [](CMainWnd& m, HWND w, WPARAM, LPARAM lp) {
       m.OnRightButtonUp(w, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
       return kDone;
     }},
    {WM_QUERYNEWPALETTE, [](CMainWnd& m, HWND w, WPARAM, LPARAM) { return Reply{m.painter_->Realize(w) ? 1 : 0}; }},
    {WM_PALETTECHANGED, [](CMainWnd& m, HWND w, WPARAM wp, LPARAM) { return m.OnPaletteChanged(w, wp); }},
    {MM_TRAYNOTIFY, [](CMainWnd& m, HWND w, WPARAM, LPARAM lp) { m.OnTrayNotify(w, lp); return kDone; }},
    {MM_MESSAGEBOX, [](CMainWnd& m, HWND, WPARAM wp, LPARAM lp) { m.OnMessageBox(wp, lp); return kThenDefault; }},
    {MM_STATUSCHANGED, [](CMainWnd& m, HWND w, WPARAM, LPARAM) { m.OnStatusChanged(w); return kThenDefault; }},
    {MM_GETSTATUS, [](CMainWnd& m, HWND, WPARAM, LPARAM) { return Reply{m.session_->status()}; }},
    {MM_GETMEMBERNUMBER, [](CMainWnd& m, HWND, WPARAM, LPARAM) { return Reply{m.session_->memberNumber()}; }},
    {MM_CONNECTRESULT,
     [](CMainWnd& m, HWND, WPARAM wp, LPARAM lp) { m.session_->OnConnectResult(wp, lp); return kThenDefault; }},
    {MM_SERVERSOCKET,
     [](CMainWnd& m, HWND, WPARAM wp, LPARAM lp) {
       // wParam is the socket; the low word holds the event and the high word the error, the split
       // that Winsock's WSAAsyncSelect messages use.
       m.session_->OnSocketEvent(wp, LOWORD(lp), HIWORD(lp));
       return kThenDefault;
     }},
    {MM_READMORE, [](CMainWnd& m, HWND, WPARAM wp, LPARAM) { m.session_->OnReadMore(wp); return kDone; }},
    {MM_GETSERVERSOCKET,
     [](CMainWnd& m, HWND, WPARAM, LPARAM) { return Reply{static_cast<LRESULT>(m.session_->ServerSocket())}; }},
    {MM_SEND1335, [](CMainWnd& m, HWND, WPARAM, LPARAM) { m.session_->Send1335(); return kThenDefault; }},
    {MM_PEER_KEY_WANTED,
     [](CMainWnd& m, HWND, WPARAM wp, LPARAM) { m.session_->AskPeerKey(static_cast<uint32_t>(wp)); return kDone; }},
    {MM_PEER_KEY_REFUSED,
     [](CMainWnd& m, HWND, WPARAM wp, LPARAM) { m.session_->PeerKeyRefused(static_cast<uint32_t>(wp)); return kDone; }},
    {MM_GETGAMEINFO,
     [](CMainWnd& m, HWND, WPARAM, LPARAM) { return Reply{reinterpret_cast<LRESULT>(m.session_->GameInfo())}; }},
    {MM_JOINGAME,
     [](CMainWnd& m, HWND, WPARAM wp, LPARAM lp) {
       // Only the two games that join a server; no other value is cut down to one of them.
       if (lp == STATUS_QUAKE2 || lp == STATUS_SUBSPACE) {
         m.session_->JoinGame(reinterpret_cast<const void*>(wp), static_cast<uint16_t>(lp));
       }
       return kDone;
     }},
};

LRESULT CMainWnd::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Tested ahead of the table because its number is known only at run time. The test against 0
  // matters: after a failed lookup, WM_NULL, which is message 0, would match.
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    // A new taskbar starts without the icons of the old one, so the icon has to be added again.
    if (tray_ != nullptr) tray_->Readd();
    return 0;
  }
  for (const MessageRoute& route : kMessages) {
    if (route.message != message) continue;
    const Reply reply = (route.handle)(*this, window, wParam, lParam);
    // When default handling follows, its result is returned and the handler's own is ignored.
    if (!reply.thenDefault) return reply.result;
    break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// A window region does not grow with its window, so each size change needs a new one; the old
// shape would go on clipping at the former size.
CMainWnd::Reply CMainWnd::OnSize(HWND window) {
  RECT c = {};
  GetClientRect(window, &c);
  const kav::Rect s = kav::WindowShape({c.left, c.top, c.right, c.bottom});
  HRGN shape = CreateRoundRectRgn(s.left, s.top, s.right, s.bottom, kav::kShapeCorner, kav::kShapeCorner);
  // The window owns the region from here on; only a refused one is ours to free.
  if (shape != nullptr && SetWindowRgn(window, shape, TRUE) == 0) DeleteObject(shape);
  return kThenDefault;
}

// Default handling is called by hand in the middle, so the reply must not ask for it again. The
// answer is 1 when realizing the palette changed something.
CMainWnd::Reply CMainWnd::OnActivate(HWND window, WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == WA_INACTIVE) return kThenDefault;
  const bool changed = painter_->Realize(window);
  // The default handling gives the activated window the keyboard focus.
  DefWindowProcA(window, WM_ACTIVATE, wParam, lParam);
  return Reply{changed ? 1 : 0};
}

CMainWnd::Reply CMainWnd::OnFocus(bool focused) {
  SetFocusState(focused);
  return kThenDefault;
}

// Only owner-drawn menu items are painted here. The answer is 1 for other item types too, which
// tells Windows the message was handled.
CMainWnd::Reply CMainWnd::OnDrawItem(LPARAM lParam) {
  auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
  if (item != nullptr && item->CtlType == ODT_MENU) painter_->DrawMenuItem(item);
  return Reply{1};
}

// Windows asks for an owner-drawn item's size before it draws it, so this has to agree with what
// DrawMenuItem paints.
CMainWnd::Reply CMainWnd::OnMeasureItem(LPARAM lParam) {
  auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
  if (item != nullptr && item->CtlType == ODT_MENU) painter_->MeasureMenuItem(item);
  return Reply{1};
}

CMainWnd::Reply CMainWnd::OnCopyData(LPARAM lParam) {
  // The sender gets 1 or 0 back as the result of its SendMessage call. The data behind the pointer
  // is valid only while this message is being handled.
  return Reply{session_->OnGameNotice(reinterpret_cast<const COPYDATASTRUCT*>(lParam)) ? 1 : 0};
}

void CMainWnd::OnMouseMove(int x, int y) {
  // Windows also sends mouse moves when the cursor has not moved, for instance when a window
  // appears under it. Passing those on would take down a balloon just shown and restart the idle
  // time.
  if (x == lastMouseX_ && y == lastMouseY_) return;
  lastMouseX_ = x;
  lastMouseY_ = y;
  Hover(x, y);
}

void CMainWnd::OnDoubleClick() {
  // Before Start the contact list library does not know the window yet.
  if (hotspots_.empty()) return;
  DU_RClick();
  DU_UserEvent();
}

CMainWnd::Reply CMainWnd::OnPaletteChanged(HWND window, WPARAM changedBy) {
  // A window must not answer its own palette change: realizing again would send the message round
  // once more, without end.
  if (reinterpret_cast<HWND>(changedBy) != window) painter_->Realize(window);
  return kThenDefault;
}

// Texts are cut at 999 and 255 characters, and if either cannot be read no box appears. A null
// caption becomes an empty title, where MessageBoxA itself would put "Error".
void CMainWnd::OnMessageBox(WPARAM text, LPARAM caption) {
  // The texts are pointers into this process; any process can send the message, so they are
  // read only where memory is really readable.
  char textCopy[1000], captionCopy[256];
  if (CopyReadableText(reinterpret_cast<const void*>(text), textCopy, sizeof(textCopy)) &&
      CopyReadableText(reinterpret_cast<const void*>(caption), captionCopy, sizeof(captionCopy))) {
    MessageBoxA(GetActiveWindow(), textCopy, captionCopy, MB_OK);
  }
}

// Only the status area is invalidated; OnPaint then fetches the new status from the session.
void CMainWnd::OnStatusChanged(HWND window) {
  // Every status change ends here (SetStatus sends it): the tray follows with the area.
  ShowStatusTray();
  // Uses the present client height and skin, as OnPaint does, so the invalidated area is the one
  // that will be painted.
  RECT area = ToRect(kav::StatusAreaRect(ClientHeight(), painter_->skin().bottom().height()));
  InvalidateRect(window, &area, FALSE);
}
