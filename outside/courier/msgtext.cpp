/*
 * Turns raw message data into text for the windows, and typed text or answer sizes back into
 * values. Received payloads pass through one filter that bounds the length and normalises line
 * breaks, and nicknames are stripped in a local copy before any name is built from them. The
 * functions keep no state between calls, so they can be called in any order.
 */
#include "outside/courier/msgtext.h"

#include <cstring>

#include "proto/fieldtext.h"
#include "proto/bytes.h"
#include "proto/event.h"

namespace courier {

std::string DisplayText(const uint8_t* payload, size_t length) {
  std::string out;
  if (payload == nullptr) return out;
  const void* nul = memchr(payload, 0, length);
  // Without a NUL the whole length counts, so the payload need not be terminated.
  const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - payload) : length;
  // Room for some line breaks growing from one byte to two; more than that only costs a
  // reallocation.
  out.reserve(n + n / 8);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = payload[i];
    if (c == '\r') {
      out += "\r\n";
      // Skips the LF of a CR LF pair, so it gives one break and not two. The bound is tested
      // first, because a CR may be the last byte.
      if (i + 1 < n && payload[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else if (c == '\t' || (c >= 0x20 && c != 0x7f)) {
      // Bytes from 0x80 up pass unchanged, which relies on c being unsigned.
      out += static_cast<char>(c);
    } else {
      out += ' ';
    }
  }
  return out;
}

std::string EventText(const void* record) {
  if (record == nullptr) return std::string();
  const proto::EventHeader h = proto::HeaderOfWholeRecord(record);
  return DisplayText(static_cast<const uint8_t*>(record) + sizeof(EVENT_PACKET_STRUCT), h.length);
}

namespace {

std::string CleanNick(const USER_INFO_STRUCT& user) {
  // StripField edits in place and the caller's record is const, hence the copy.
  char nick[sizeof user.nick];
  memcpy(nick, user.nick, sizeof nick);
  proto::StripField(nick, sizeof nick);
  return nick;
}

}  // namespace

std::string WhoName(const USER_INFO_STRUCT& user) {
  std::string nick = CleanNick(user);
  return nick.empty() ? std::to_string(user.number) : nick;
}

std::string WhoLine(const USER_INFO_STRUCT& user) {
  const std::string number = std::to_string(user.number);
  const std::string nick = CleanNick(user);
  // A contact known only by number carries that number as its nickname.
  if (nick.empty() || nick == number) return "KAV# " + number;
  // Sender 0 is the server, which is nobody's KAV#.
  if (user.number == 0) return nick;
  return nick + " (KAV# " + number + ")";
}

bool ParseMemberNumber(const char* text, uint32_t* number) {
  if (text == nullptr) return false;
  while (*text == ' ' || *text == '\t') ++text;
  uint64_t v = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
    v = v * 10 + static_cast<uint64_t>(*text - '0');
    // Tested after each digit, so the 64-bit value cannot wrap however long the input is.
    // 4294967296 is refused at its tenth digit, where 429496729 * 10 + 6 passes the limit.
    if (v > 0xffffffffull) return false;
  }
  while (*text == ' ' || *text == '\t') ++text;
  // Rejects blank input, trailing characters such as in "12a", and zero. *number is written only
  // on success.
  if (digits == 0 || *text != '\0' || v == 0) return false;
  *number = static_cast<uint32_t>(v);
  return true;
}

// Only the exact sizes count: 250 bytes is an away text and 1 an acknowledgement, while 0 or a
// cut-off 249 is no answer.
Answer ClassifyAnswer(size_t received) {
  if (received == kAwayAnswerSize) return Answer::kAway;
  if (received == kAckAnswerSize) return Answer::kDelivered;
  return Answer::kNone;
}

// `number` appears only in the no-such-member text; the other named cases use `who` or neither.
std::string KeptText(uint8_t result, const std::string& who, uint32_t number) {
  switch (result) {
    case kKeepStored:
      return "Stored; " + who + " will get it when they sign in.";
    case kKeepTooManyFromYou:
      return "Not stored: " + who + " already has as many of your messages waiting as the server keeps.";
    case kKeepRecipientFull:
      return "Not stored: " + who + " has too many messages waiting already.";
    case kKeepNoSuchMember:
      return "Not stored: there is no member with KAV# " + std::to_string(number) + ".";
    case kKeepTooLong:
      return "Not stored: the message is too long to be kept. Shorten it and send it again.";
    default:
      return "Not stored: the server could not keep the message. Try again later.";
  }
}

}  // namespace courier
