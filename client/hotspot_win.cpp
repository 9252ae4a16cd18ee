#include "client/hotspot_win.h"

#include "client/kav_win.h"
#include "proto/mainmsg.h"

CHotspot::CHotspot(HWND window, const kav::Rect& rect, int anchor, int command)
    : window_(window), defined_(rect), anchor_(anchor), command_(command) {
  current_ = {rect.left, rect.top, rect.right, rect.bottom};
}

CHotspot::~CHotspot() = default;

bool CHotspot::Update(int x, int y) {
  RECT client = {};
  GetClientRect(window_, &client);
  const kav::Rect r = kav::AnchorAt(defined_, anchor_, client.bottom - client.top);
  current_ = {r.left, r.top, r.right, r.bottom};
  // The button as it is now, not as the message saw it.
  const bool down = (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
  const kav::HotUpdate u = kav::StepHotspot(&flags_, down, kav::HotspotContains(r, x, y));
  if (u.repaint) {
    // The frame is drawn on the rectangle's edge: repaint it inclusive of both.
    RECT dirty = {current_.left, current_.top, current_.right + 1, current_.bottom + 1};
    InvalidateRect(window_, &dirty, FALSE);
  }
  return u.inside;
}

void CHotspot::Click() {
  switch (command_) {
    case CMD_HIDE:
      ShowWindow(window_, SW_HIDE);
      break;
    case CMD_EXIT:
      RequestQuit();
      break;
    default:
      SendMessageA(window_, WM_COMMAND, static_cast<WPARAM>(command_), reinterpret_cast<LPARAM>(&current_));
      break;
  }
}
