/*
 * Works out the contact pane's look and reactions as plain values, and leaves the drawing and
 * dialogs to host_. Free functions turn a row rectangle, a contact's flags or a text field into
 * rectangles, colours and strings; CRoster applies them to its list under lock_. Paint stores the
 * pane and clamps the offset that later calls start from. Hilight sets hover and pressed, RClick
 * turns them into commandTarget, and Command acts on the entry so marked.
 */
#include "roster/pane.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "proto/game.h"
#include "proto/status.h"
#include "roster/roster.h"

namespace rollo {

// ---------------------------------------------------------------------------------------------
// Rows.

int RowsThatFit(const PaneRect& pane) {
  const int64_t height = static_cast<int64_t>(pane.bottom) - pane.top;
  if (height < kRowHeight) return 0;
  // The last row needs its height but no gap below it, hence one row first and one more per
  // further pitch: 62 gives 42 / 21 + 1 = 3, 61 gives 41 / 21 + 1 = 2.
  const int64_t rows = (height - kRowHeight) / kRowPitch + 1;
  return rows > INT_MAX ? INT_MAX : static_cast<int>(rows);
}

PaneRect IconArea(const PaneRect& r) { return {r.left, r.top, r.left + 25, r.top + 20}; }
PaneRect NickRect(const PaneRect& r) { return {r.left + 29, r.top, r.right - 30, r.bottom}; }
// Starts where NickRect ends, so name and bar do not overlap: in a row from 10 to 165 they meet at
// 135.
PaneRect PingBarArea(const PaneRect& r) { return {r.right - 30, r.top + 6, r.right - 5, r.bottom - 6}; }

const char* StatusIcon(uint16_t status) {
  const kav::StatusInfo* info = kav::FindStatus(status);
  return info ? info->listIcon : nullptr;
}

// Up to 1000 ms the bar gets one pixel per 40 ms, so 500 gives 12 pixels in yellow. Above that the
// whole area is filled red, which keeps a huge value from widening the bar past the row.
PingBar PingBarOf(const PaneRect& row, bool answered, uint16_t status, uint32_t roundTrip) {
  PingBar bar;
  if (!answered || status < kStatusOnline) return bar;
  bar.shown = true;
  bar.rect = PingBarArea(row);
  if (roundTrip > 1000) {
    bar.brush = Brush::kRedFill;
    return bar;
  }
  const int32_t w = static_cast<int32_t>(roundTrip / 40);
  bar.rect.right = bar.rect.left + w;
  bar.brush = w <= 8 ? Brush::kGreenFill : w <= 16 ? Brush::kYellowFill : Brush::kRedFill;
  return bar;
}

RowLook RowLookOf(const CUser& u, const PaneRect& row) {
  RowLook look;
  look.row = row;
  look.nickRect = NickRect(row);
  look.iconX = row.left + 4;
  look.iconY = row.top + 2;
  const bool offline = u.status == kStatusOffline;
  look.halo = u.hover;
  look.haloColour = offline ? kYellow : kWhite;
  look.textColour = offline ? kRed : kGreen;
  // A blinking contact shows the icon of its first queued event. The empty check must come before
  // front().
  look.icon = u.blink && !u.events.empty() ? LookOf(u.events.front()->Type()).icon : StatusIcon(u.status);
  // The order below sets the precedence: white for pressed replaces the status colour, and yellow
  // for a temporary entry replaces both.
  if (u.pressed) {
    look.pressedFill = true;
    look.textColour = kWhite;
  }
  if (u.temporary) look.textColour = kYellow;
  look.bar = PingBarOf(row, u.pingAnswered, u.status, u.roundTrip);
  const size_t n = strnlen(u.info.nick, sizeof u.info.nick - 1);
  memcpy(look.nick, u.info.nick, n);
  look.nick[n] = 0;
  return look;
}

// Rows start 21 apart, so the inclusive bottom edge touches no neighbour: a row at 124 takes 124
// to 144, the next starts at 145.
bool PointInRow(const PaneRect& row, int x, int y) {
  return row.left <= x && x <= row.right && row.top <= y && y <= row.top + kRowHeight;
}

// The flag that does not match the button is cleared first, then the other one follows `inside`.
// At most one is set on return: a press over a hovered row swaps hover for pressed in one call.
bool TrackPointer(bool* hover, bool* pressed, bool buttonDown, bool inside) {
  bool repaint = false;
  if (buttonDown && *hover) {
    *hover = false;
    repaint = true;
  } else if (!buttonDown && *pressed) {
    *pressed = false;
    repaint = true;
  }
  bool* flag = buttonDown ? pressed : hover;
  if (inside != *flag) {
    *flag = inside;
    repaint = true;
  }
  return repaint;
}

int ClampScroll(int scroll, size_t visible, const PaneRect& pane) {
  const int64_t fit = RowsThatFit(pane);
  // A pane too low for one row gives no basis for a limit, so a positive offset is kept.
  if (scroll <= 0 || fit == 0) return scroll < 0 ? 0 : scroll;
  const int64_t entries = visible > INT_MAX ? INT_MAX : static_cast<int64_t>(visible);
  // Fewer rows shown than fit means a free row at the bottom: take back just enough offset
  // to fill the pane, or all of it.
  if (entries - scroll >= fit) return scroll;
  // Five entries with room for three give 2, so an offset of 9 becomes 2; with room for nine the
  // result is -4 and the offset 0.
  const int64_t lowest = entries - fit;
  return lowest > 0 ? static_cast<int>(lowest) : 0;
}

std::string BalloonText(const CUser& u) {
  char nick[sizeof u.info.nick] = {};
  memcpy(nick, u.info.nick, strnlen(u.info.nick, sizeof nick - 1));
  // Numbers as the platform's 32-bit long prints them.
  const long number = static_cast<long>(static_cast<int32_t>(u.info.number));
  char text[128];
  if (u.pingAnswered)
    snprintf(text, sizeof text, "%s (KAV#: %ld)\nLast Ping: %ld MS", nick, number,
             static_cast<long>(static_cast<int32_t>(u.roundTrip)));
  else
    snprintf(text, sizeof text, "%s (KAV#: %ld)\nLast Ping: N/A (Offline)", nick, number);
  return text;
}

std::string DeleteQuestion(const USER_INFO_STRUCT& contact) {
  char nick[sizeof contact.nick] = {};
  memcpy(nick, contact.nick, strnlen(contact.nick, sizeof nick - 1));
  char text[160];
  snprintf(text, sizeof text, "Remove %s (KAV#: %ld) from your contact list?", nick,
           static_cast<long>(static_cast<int32_t>(contact.number)));
  return text;
}

namespace {

// Plain range checks keep the locale out of it, and bytes above 127 fail whether char is signed or
// not.
bool Alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool WellFormedEmail(const char* email, size_t size) {
  if (!email) return false;
  const size_t n = strnlen(email, size);
  if (n == size) return false;  // no end within the field
  const char* at = static_cast<const char*>(memchr(email, '@', n));
  if (!at || at == email) return false;
  for (const char* p = email; p < at; ++p)
    if (!Alnum(*p) && *p != '.' && *p != '_' && *p != '+' && *p != '-') return false;
  if (email[0] == '.' || at[-1] == '.') return false;
  // Domain: at least two labels, each of letters, digits and inner hyphens.
  const char* end = email + n;
  const char* label = at + 1;
  int labels = 0;
  // The loop also visits `end`, so the last label gets the same checks as one before a dot. In
  // "bob@" that label is empty at once and the address is refused.
  for (const char* p = label;; ++p) {
    if (p == end || *p == '.') {
      if (p == label || label[0] == '-' || p[-1] == '-') return false;
      ++labels;
      if (p == end) break;
      label = p + 1;
    } else if (!Alnum(*p) && *p != '-') {
      return false;
    }
  }
  return labels >= 2;
}

// ---------------------------------------------------------------------------------------------
// The pane on the list.

int CRoster::Scroll() {
  std::lock_guard<std::mutex> hold(lock_);
  return scroll_;
}

namespace {

size_t VisibleCount(const CContactList& list) {
  size_t n = 0;
  for (const auto& s : list.slots)
    if (s && list.Visible(*s)) ++n;
  return n;
}

}  // namespace

std::vector<RowLook> CRoster::Paint(const PaneRect& pane) {
  std::lock_guard<std::mutex> hold(lock_);
  pane_ = pane;
  // Must precede Rows, which reads the offset; entries that vanished since the last Paint then
  // leave no gap.
  scroll_ = ClampScroll(scroll_, VisibleCount(list_), pane_);
  std::vector<RowLook> looks;
  for (const ShownRow& row : list_.Rows(pane_, scroll_)) looks.push_back(RowLookOf(*row.user, row.rect));
  return looks;
}

void CRoster::Hilight(int x, int y, const PaneRect& pane, bool buttonDown) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const ShownRow& row : list_.Rows(pane, scroll_)) {
    if (TrackPointer(&row.user->hover, &row.user->pressed, buttonDown, PointInRow(row.rect, x, y)))
      host_->Invalidate(row.rect);
  }
}

void CRoster::ScrollUp() {
  std::lock_guard<std::mutex> hold(lock_);
  if (scroll_ <= 0) return;
  --scroll_;
  host_->Invalidate(pane_);
}

void CRoster::ScrollDown() {
  std::lock_guard<std::mutex> hold(lock_);
  const int before = scroll_;
  // Stopping at INT_MAX avoids signed overflow; the clamp then undoes a step past the last full
  // pane.
  const int next = scroll_ < INT_MAX ? scroll_ + 1 : scroll_;
  scroll_ = ClampScroll(next, VisibleCount(list_), pane_);
  if (scroll_ != before) host_->Invalidate(pane_);
}

bool CRoster::Balloon(std::string* text) {
  std::lock_guard<std::mutex> hold(lock_);
  for (CUser* u : list_.FromFirstShown(scroll_)) {
    if (!u->hover) continue;
    *text = BalloonText(*u);
    return true;
  }
  return false;
}

// Entries above the offset keep their old flag. CommandTarget starts at the same offset and so
// passes over them.
bool CRoster::RClick() {
  std::lock_guard<std::mutex> hold(lock_);
  bool any = false;
  for (CUser* u : list_.FromFirstShown(scroll_)) {
    u->commandTarget = u->hover || u->pressed;
    any = any || u->commandTarget;
  }
  return any;
}

// Takes no lock: the caller must hold lock_ and must not use the pointer after releasing it.
CUser* CRoster::CommandTarget() {
  for (CUser* u : list_.FromFirstShown(scroll_))
    if (u->commandTarget) return u;
  return nullptr;
}

// Cases that open a window or send something copy their data and unlock first. The entry may be
// gone once the lock is free, and a dialog held open under it would block Paint and the pointer.
void CRoster::Command(uint16_t command) {
  Deferred deferred;
  const PrivacySettings privacy = command == CMD_IGNORE ? host_->Privacy() : PrivacySettings();
  std::unique_lock<std::mutex> hold(lock_);
  CUser* u = CommandTarget();
  if (!u) return;
  switch (command) {
    case CMD_MESSAGE: {
      const USER_INFO_STRUCT to = u->info;
      const uint16_t status = u->status;
      hold.unlock();
      host_->ComposeMessage(to, status, host_->OwnNumber());
      return;
    }
    case CMD_CHAT: {
      const USER_INFO_STRUCT to = u->info;
      hold.unlock();
      host_->InviteToChat(to, host_->OwnNumber());
      return;
    }
    case CMD_FILE: {
      const USER_INFO_STRUCT to = u->info;
      hold.unlock();
      host_->SendFiles(to, host_->OwnNumber());
      return;
    }
    case CMD_DELETE: {
      // Asked without the lock: the list may change meanwhile, so the contact is found again.
      const uint32_t number = u->info.number;
      const std::string question = DeleteQuestion(u->info);
      hold.unlock();
      if (!host_->Confirm(question.c_str())) return;
      hold.lock();
      if (CUser* gone = list_.Find(number)) {
        list_.Remove(gone);  // its pending messages are filed as it goes
        WriteList();
        Resorted();
      }
      return;
    }
    case CMD_PING:
      u->pingWhenAddressKnown = true;
      deferred.requests.push_back({PK_ADDRESS_REQUEST, u->info.number, false, 0});
      hold.unlock();
      Flush(deferred);
      return;
    case CMD_ADD_TO_LIST:
      u->temporary = false;
      Resorted();
      return;
    case CMD_SEND_EMAIL: {
      char email[sizeof u->info.email];
      memcpy(email, u->info.email, sizeof email);
      // SendEmail calls strlen on this copy, so it must be terminated.
      email[sizeof email - 1] = 0;
      hold.unlock();
      SendEmail(email);
      return;
    }
    case CMD_INFO:
    case CMD_COMM_LOG: {
      const USER_INFO_STRUCT contact = u->info;
      hold.unlock();
      if (command == CMD_INFO)
        host_->OpenInfoWindow(contact);
      else
        host_->OpenLogWindow(contact);
      return;
    }
    case CMD_IGNORE: {
      const uint32_t number = u->info.number;
      hold.unlock();
      // The last argument is the opposite of the present state, which makes the command a toggle.
      host_->SetIgnored(WithIgnored(privacy.ignored, number, !IsIgnored(privacy.ignored, number)));
      return;
    }
    case CMD_QUAKE2_INFO:
    case CMD_SUBSPACE_INFO: {
      // The contact's status picks the dialog; other games have none.
      if (proto::GameDialogFor(u->status) == proto::GameDialog::kNone) return;
      const USER_INFO_STRUCT contact = u->info;
      const uint16_t status = u->status;
      hold.unlock();
      host_->ShowGameInfo(contact, status);
      return;
    }
    default:
      // Commands of the main window that are not about a contact.
      return;
  }
}

void CRoster::SendEmail(const char (&email)[sizeof(USER_INFO_STRUCT::email)]) {
  if (strlen(email) < 2 || !WellFormedEmail(email, sizeof email)) {
    host_->Notify(kNoEmailText);
    return;
  }
  // The address enters the URL unescaped, so the check above has to come first; it lets no '?',
  // '&', '%' or quote through.
  const std::string url = std::string("mailto:") + email;
  if (host_->OpenMail(url.c_str())) return;
  char text[sizeof email + 128];
  snprintf(text, sizeof text, kEmailFailedFormat, email);
  host_->Notify(text);
}

}  // namespace rollo
