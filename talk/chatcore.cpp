/*
 * Builds and parses the chat key payload, decides what a received key does on screen, and does the
 * text, layout and trimming arithmetic for the windows. An outgoing key passes through
 * TranslatedKeyPayload into KeyPayload, which a paste calls directly; an incoming one goes through
 * ParseKey and then ShowOf. No state is kept between calls.
 */
#include "talk/chatcore.h"

#include <cstring>

#include "proto/bytes.h"
#include "proto/event.h"

namespace talk {

size_t KeyPayload(int32_t count, const char* text, size_t length, uint8_t* out, size_t outSize) {
  size_t n = 0;
  if (text != nullptr)
    while (n < length && text[n] != 0) ++n;
  // The 9 bytes around the text count too: 2031 + 9 = 2040 passes, 2032 characters give 0.
  if (n + kKeyOverhead > kLargestPayload) return 0;
  proto::Writer w(out, outSize);
  w.i32(count);
  w.bytes(text, n);
  w.zeros(1 + 4);
  return w.failed() ? 0 : w.size();
}

size_t TranslatedKeyPayload(int count, const char* produced, uint8_t* out, size_t outSize) {
  // Only a count of 0 drops the character, as `produced` may then be stale; a dead key's -1 still
  // sends its own.
  const char first = (count != 0 && produced != nullptr) ? produced[0] : 0;
  return KeyPayload(count, &first, first != 0 ? 1 : 0, out, outSize);
}

bool ParseKey(const uint8_t* payload, size_t length, KeyPacket* out) {
  proto::Reader r(payload, length);
  const int32_t count = r.i32();
  if (r.failed()) return false;
  const size_t left = r.left();
  const uint8_t* text = r.here();
  // With nothing left after the count, memchr is skipped and the packet fails as one without a
  // NUL.
  const void* nul = left ? std::memchr(text, 0, left) : nullptr;
  if (nul == nullptr) return false;
  out->count = count;
  out->text.assign(reinterpret_cast<const char*>(text), static_cast<const uint8_t*>(nul) - text);
  return true;
}

KeyShow ShowOf(const KeyPacket& key) {
  const char first = key.text.empty() ? 0 : key.text[0];
  if (first == '\b') return KeyShow::kBackspace;
  if (first == '\r') return KeyShow::kNewLine;
  if (first != 0 && key.count == 1) return KeyShow::kAppend;
  return KeyShow::kIgnore;
}

std::string PlainText(const std::string& text) {
  std::string out(text);
  for (char& c : out) {
    // As a signed char, bytes from 0x80 up would be negative and turn into spaces.
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7f) c = ' ';
  }
  return out;
}

std::string InviteSubject(const uint8_t* payload, size_t length) {
  char subject[kMaxSubject + 1];
  proto::Reader r(payload, length);
  r.cstr(subject, sizeof subject);
  return PlainText(subject);
}

bool ReadInvitation(const void* record, size_t size, Invitation* out) {
  proto::EventView e;
  if (!proto::ViewEvent(record, size, &e)) return false;
  out->type = e.header.type;
  out->sender = e.header.sender;
  out->time = e.header.time;
  // Reads the bytes really held: a header claiming 900 with 2 present yields those 2.
  out->subject = InviteSubject(e.payload, e.held);
  return true;
}

void SplitDateTime(const std::string& formatted, std::string* date, std::string* time) {
  const size_t space = formatted.find(' ');
  if (space == std::string::npos) {
    *date = formatted;
    time->clear();
    return;
  }
  *date = formatted.substr(0, space);
  *time = formatted.substr(space + 1);
}

ChatLayout LayoutChat(int w, int h) {
  // For 400 x 300, m is 150: typing ends at 143, the status line at 157, the display at 300. An
  // odd height leaves its last row uncovered.
  const int m = h / 2;
  ChatLayout l;
  l.typing = {0, 0, w, m - 7};
  const int mark = w < kChatMarkWidth ? w : kChatMarkWidth;
  l.status = {0, m - 7, w - mark, 14};
  l.mark = {w - mark, m - 7, mark, 14};
  l.display = {0, m + 7, w, m - 7};
  return l;
}

size_t TrimBefore(size_t have, size_t adding, size_t limit) {
  if (adding >= limit) return have;
  if (have + adding <= limit) return 0;
  return have + adding - limit;
}

}  // namespace talk
