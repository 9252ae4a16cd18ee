// What the chat library decides without a window: the key packet in both directions, the
// paste limit, what a received key does to the display pane, the invitation subject, the
// date and time of an invitation, the chat window's layout and the limits that keep a
// flooding peer from freezing the client. Portable, tested natively and fuzzed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace talk {

// No packet of this library carries more payload than this.
constexpr size_t kLargestPayload = 2040;
// A key packet: i32 count | text | NUL | 4 filler bytes.
constexpr size_t kKeyOverhead = 4 + 1 + 4;
// Longest clipboard text one key packet takes: 2031 characters.
constexpr size_t kMaxPaste = kLargestPayload - kKeyOverhead;
// Longest invitation subject in characters; its NUL follows.
constexpr size_t kMaxSubject = 1500;
// Characters the subject pane hands over, its NUL included.
constexpr size_t kSubjectBuffer = 1512;

// True when a clipboard text of `length` characters fits one key packet.
inline bool PasteFits(size_t length) { return length + kKeyOverhead <= kLargestPayload; }

// The payload of one key packet into out: count, the text (up to `length` bytes, stopping at
// an embedded NUL), NUL, 4 zero filler bytes. Returns its size, or 0 when it does not fit
// out or the largest payload.
size_t KeyPayload(int32_t count, const char* text, size_t length, uint8_t* out, size_t outSize);

// The payload for a key as the keyboard translated it: `count` is the translation's result
// and `produced` the characters it wrote (at least two readable when count >= 2). Only the
// first produced character travels, and none when the translation produced none.
size_t TranslatedKeyPayload(int count, const char* produced, uint8_t* out, size_t outSize);

// A received key packet. False when it holds no count, or no NUL ends its text within the
// packet; the filler after the NUL is not needed.
struct KeyPacket {
  int32_t count = 0;
  std::string text;
};
bool ParseKey(const uint8_t* payload, size_t length, KeyPacket* out);

enum class KeyShow { kIgnore, kBackspace, kNewLine, kAppend };
// Backspace and carriage return act whatever the count; other text shows only when the
// count is exactly 1 (dead keys and keys without a character show nothing).
KeyShow ShowOf(const KeyPacket& key);

// A peer's text made fit for insertion as plain text: tabs, carriage returns and line feeds
// stay, every other control character becomes a space.
std::string PlainText(const std::string& text);

// The subject of a received invitation: its payload's text up to the NUL or the payload's
// end, cut to kMaxSubject characters, as plain text.
std::string InviteSubject(const uint8_t* payload, size_t length);

// The invitation record that rollo keeps (16-byte event header, then `length` payload bytes)
// read within `size` bytes: sender, time and subject. False when the header is cut off.
struct Invitation {
  uint16_t type = 0;
  uint32_t sender = 0;
  uint64_t time = 0;  // FILETIME, UTC
  std::string subject;
};
bool ReadInvitation(const void* record, size_t size, Invitation* out);

// The framework's "date time" text split at its first space: date before it, time after it;
// without a space the whole text is the date.
void SplitDateTime(const std::string& formatted, std::string* date, std::string* time);

// Chat window layout for a client area of w x h pixels: typing pane, status line, display pane.
struct Box {
  int x, y, w, h;
};
struct ChatLayout {
  Box typing, status, mark, display;  // the mark ends the status line on the right
};
// Width of the encryption mark in pixels: room for "Not encrypted" in the window's font.
constexpr int kChatMarkWidth = 90;
ChatLayout LayoutChat(int w, int h);

// The display pane keeps at most this many characters; older text goes first.
constexpr size_t kDisplayLimit = 64 * 1024;
// Characters to remove from the start of a pane holding `have` so that `adding` more stay
// within `limit` (all of it when `adding` alone is over the limit).
size_t TrimBefore(size_t have, size_t adding, size_t limit);

// Packets handled for one read notification before the window lets other messages through.
constexpr int kPacketsPerTurn = 64;

}  // namespace talk
