// The main window's mouse: hover and press on the hotspots, clicks, scroll repeat, balloon
// help, and the popup menus the hotspots and the tray icon open.
#include <cstring>
#include <string>

#include "client/hotspot_win.h"
#include "proto/bytes.h"
#include "client/input.h"
#include "client/kav_win.h"
#include "client/layout.h"
#include "client/mainwnd_win.h"
#include "client/adrotator_win.h"
#include "client/menus.h"
#include "client/painter_win.h"
#include "proto/mainmsg.h"
#include "client/popupmenu_win.h"
#include "common/ini.h"
#include "outside/panes/panes.h"
#include "roster/rollo.h"
#include "client/session_win.h"
#include "roster/strangers.h"

namespace {
RECT ToRect(const kav::Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
// The high bit says the button is down at this moment. The low bit, a press since the last call,
// is masked away, so an earlier click does not count.
bool ButtonDown(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }
}  // namespace

// Each call also takes the balloon down and restarts the idle time that OnBalloonTimer measures
// from. With no window to ask, (0, 0) stays as it is.
void CMainWnd::Hover(int x, int y) {
  HWND w = g_mainWindow;
  if (x == 0 && y == 0 && w != nullptr) {
    POINT p = {};
    GetCursorPos(&p);
    ScreenToClient(w, &p);
    x = p.x;
    y = p.y;
  }
  // An unfocused window shows no hover: (0, 0) lies in no hotspot.
  if (!focus_) x = y = 0;
  lastActivity_ = GetTickCount();
  DestroyBalloon();
  for (auto& h : hotspots_) h->Update(x, y);
  // Start fills hotspots_ after DU_Init, so a filled list also means the contact list library
  // knows its window.
  if (!hotspots_.empty()) DU_Hilight(x, y, ToRect(kav::ContactListRect(ClientHeight())));
}

// focus_ has to change before Hover reads it: on a loss it forces (0, 0), on a gain the cursor's
// real position is looked up. The number and status areas are then invalidated so that they
// repaint with the new focus.
void CMainWnd::SetFocusState(bool focused) {
  focus_ = focused;
  Hover(0, 0);
  HWND w = g_mainWindow;
  if (w == nullptr) return;
  RECT number = ToRect(kav::kMemberNumberRect);
  InvalidateRect(w, &number, FALSE);
  RECT status = ToRect(kav::StatusAreaRect(ClientHeight(), painter_->skin().bottom().height()));
  InvalidateRect(w, &status, FALSE);
}

// Serves both mouse buttons. Hover runs first so that the hotspots' state matches the point of the
// press; a press outside them all starts a drag.
void CMainWnd::OnButtonDown(HWND window, int x, int y) {
  SetFocus(window);
  Hover(x, y);
  for (const auto& h : hotspots_) {
    if (h->hovered() || h->pressed()) {
      ScrollRepeat();
      return;
    }
  }
  Drag(false);
}

// Runs inside the button-down handler until the button is up, scrolling once per turn while a
// scroll hotspot stays pressed. For a right press it returns at once unless the left button is
// down too.
void CMainWnd::ScrollRepeat() {
  while (ButtonDown(VK_LBUTTON)) {
    for (const auto& h : hotspots_) {
      if (!h->pressed()) continue;
      if (h->command() == CMD_SCROLL_UP) DU_Up();
      if (h->command() == CMD_SCROLL_DOWN) DU_Down();
    }
    if (!DW_Idle()) break;  // a quit request ends the loop
    // Gives up the processor between turns, which would otherwise spin for as long as the button
    // is held.
    Sleep(1);
  }
}

void CMainWnd::OnLeftButtonUp(int x, int y) {
  // The first hotspot hovered or pressed takes the click and ends the search, so list order
  // decides where two overlap.
  for (const auto& h : hotspots_) {
    if (!h->hovered() && !h->pressed()) continue;
    if (h->command() != CMD_AD) {
      h->Click();
    } else if (ads_ != nullptr) {
      ads_->OpenLink();
    }
    break;
  }
  Hover(x, y);
}

void CMainWnd::OnRightButtonUp(HWND window, int x, int y) {
  if (!hotspots_.empty() && DU_RClick()) ContactMenu(window, x, y);
  Hover(x, y);
}

// The handle may outlive its window, so it is tested before use and cleared in either case.
void CMainWnd::DestroyBalloon() {
  if (balloon_ != nullptr && IsWindow(balloon_)) DestroyWindow(balloon_);
  balloon_ = nullptr;
}

// Gathers the state of this moment into one record, lets StepBalloon decide, and carries out its
// answer. Start sets the timer to 250 ms.
void CMainWnd::OnBalloonTimer(HWND window) {
  kav::BalloonTick t;
  // GetFocus sees only this thread's windows and gives null when another program has the focus.
  // focus_ is the window's own record, so the two can differ.
  t.focusElsewhere = GetFocus() != window;
  t.focusFlag = focus_;
  t.buttonDown = ButtonDown(VK_LBUTTON) || ButtonDown(VK_RBUTTON);
  POINT cursor = {};
  RECT frame = {};
  GetCursorPos(&cursor);
  GetWindowRect(window, &frame);
  t.cursorInside = PtInRect(&frame, cursor) != FALSE;
  t.visible = IsWindowVisible(window) != FALSE;
  t.tracking = g_tracking;
  t.now = GetTickCount();
  t.lastActivity = lastActivity_;
  t.shown = balloonShown_;
  switch (kav::StepBalloon(t)) {
    case kav::BalloonAction::kLoseFocus:
      SetFocusState(false);
      break;
    case kav::BalloonAction::kRest:
      lastActivity_ = t.now;
      DestroyBalloon();
      break;
    case kav::BalloonAction::kShow: {
      // Set even when no text turns up below; it stays set until kForget clears it.
      balloonShown_ = true;
      DestroyBalloon();
      const CHotspot* hovered = nullptr;
      for (const auto& h : hotspots_) {
        if (h->hovered()) {
          hovered = h.get();
          break;
        }
      }
      if (hovered == nullptr) {
        if (!hotspots_.empty()) balloon_ = static_cast<HWND>(DU_Balloon());
      } else if (hovered->command() == CMD_AD) {
        if (ads_ != nullptr) {
          // Cut to 511 characters, the same limit the 512-byte buffer below sets for resource
          // texts.
          const std::string text = ads_->BalloonText().substr(0, 511);
          balloon_ = DW_ShowBalloon(text.c_str());
        }
      } else {
        char text[512] = {};
        // The command number doubles as the string resource's id. A command without a string loads
        // 0 characters and shows no balloon.
        if (LoadStringA(g_instance, static_cast<UINT>(hovered->command()), text, sizeof(text)) > 0) {
          balloon_ = DW_ShowBalloon(text);
        }
      }
      break;
    }
    case kav::BalloonAction::kForget:
      DestroyBalloon();
      balloonShown_ = false;
      break;
    case kav::BalloonAction::kNone:
      break;
  }
}

void CMainWnd::MainMenu(HWND window, const RECT* from) {
  // Built afresh from the settings and the skins folder as they are now.
  painter_->skin().Scan();
  const kav::Menu items = kav::MainMenu(Settings().GetInt("Window", "Dock"), Settings().GetInt("Window", "OnTop"),
                                        painter_->skin().list());
  auto menu = BuildMenu(items);
  if (from != nullptr) {
    // Bottom alignment makes the menu grow upwards from the hotspot's top edge.
    menu->Track(window, from->left, from->top, TPM_BOTTOMALIGN);
  } else {
    menu->Track(window, 0, 0, TPM_BOTTOMALIGN);
  }
}

void CMainWnd::StatusMenu(HWND window, const RECT* from) {
  auto menu = BuildMenu(kav::StatusMenu());
  if (from != nullptr) {
    menu->Track(window, from->left, from->top, TPM_BOTTOMALIGN);
  } else {
    menu->Track(window, 0, 0, TPM_BOTTOMALIGN);
  }
}

// Opens downwards from the hotspot's bottom edge, unlike the main and status menus. Only a stored
// 1 ticks the two privacy items, the same test their toggles use.
void CMainWnd::PreferencesMenu(HWND window, const RECT* from) {
  auto menu = BuildMenu(kav::PreferencesMenu(Settings().GetInt("KAV", "View"),
                                             Settings().GetInt(rollo::kPrivacySection, rollo::kContactsOnlyKey) == 1,
                                             Settings().GetInt(rollo::kPrivacySection, kShareEmailKey) == 1));
  if (from != nullptr) {
    menu->Track(window, from->left, from->bottom, 0);
  } else {
    menu->Track(window, 0, 0, 0);
  }
}

void CMainWnd::ContactMenu(HWND window, int x, int y) {
  const char* temporary = DU_GetVar(0, 5);
  const char* status = DU_GetVar(0, 10);
  if (temporary == nullptr || status == nullptr) return;
  // The contact's status, as rollo keeps it (two little-endian bytes).
  const uint16_t code = proto::Reader(status, sizeof(uint16_t)).u16();
  auto menu = BuildMenu(kav::ContactMenu(*temporary != 0, code, DU_IsVar(0, kRolloIsIgnored)));
  menu->Track(window, x, y, 0);
}
