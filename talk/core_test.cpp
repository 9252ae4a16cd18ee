// Native tests of the chat library's portable core, under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proto/records.h"
#include "talk/chatcore.h"
#include "talk/route.h"

namespace {

using talk::KeyPacket;
using talk::KeyShow;

// The length is passed because payloads contain NULs, which would end a string built from the
// pointer alone.
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
// Least significant byte first, as the payload's count is expected: 1 gives 01 00 00 00. The cast
// to uint32_t makes the shift of a negative count bring in zeros, and -1 gives four 0xff bytes.
std::string Le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s;
}

// Payload built on the heap at exactly its size, so a read past it trips the sanitizer.
bool Parse(const std::string& bytes, KeyPacket* out) {
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  // Empty input goes in as null with length 0, so ParseKey has to fail on the missing count before
  // it touches the text.
  return talk::ParseKey(exact.empty() ? nullptr : exact.data(), exact.size(), out);
}

// The expected payloads give their length explicitly, since a literal would otherwise end at its
// first NUL. A row with a character has 6 bytes after the count: the character, its NUL and 4
// filler bytes. A row without one has 5.
TEST(KeySend, TranslationTable) {
  struct Case {
    const char* name;
    int count;
    const char* produced;
    std::string payload;
  } cases[] = {
      {"ordinary character", 1, "a", Le32(1) + std::string("a\0\0\0\0\0", 6)},
      {"no character (shift, arrows)", 0, "\0", Le32(0) + std::string(5, '\0')},
      {"count 0 ignores stale output", 0, "q", Le32(0) + std::string(5, '\0')},
      {"dead key", -1, "`", Le32(-1) + std::string("`\0\0\0\0\0", 6)},
      {"two characters: only the first", 2, "`e", Le32(2) + std::string("`\0\0\0\0\0", 6)},
      {"backspace", 1, "\b", Le32(1) + std::string("\b\0\0\0\0\0", 6)},
      {"enter", 1, "\r", Le32(1) + std::string("\r\0\0\0\0\0", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Larger than any payload here: one character makes 4 + 1 + 1 + 4 = 10 bytes, so the buffer's
    // size plays no part in this test.
    uint8_t out[32];
    const size_t n = talk::TranslatedKeyPayload(c.count, c.produced, out, sizeof out);
    EXPECT_EQ(Bytes(out, n), c.payload);
    // Length = 4 + text length + 1 + 4.
    KeyPacket back;
    // The comparison above fixes the bytes; this reads them back, so that sender and receiver are
    // known to agree. It asserts because the checks below use the parsed packet.
    ASSERT_TRUE(talk::ParseKey(out, n, &back));
    EXPECT_EQ(n, 4 + back.text.size() + 1 + 4);
    EXPECT_EQ(back.count, c.count);
  }
}

TEST(KeySend, PasteEdge) {
  EXPECT_EQ(talk::kMaxPaste, 2031u);
  EXPECT_TRUE(talk::PasteFits(0));
  EXPECT_TRUE(talk::PasteFits(2031));
  EXPECT_FALSE(talk::PasteFits(2032));

  // Well above the 2040-byte limit, so the refusal of 2032 characters below comes from that limit
  // and not from lack of room.
  std::vector<uint8_t> out(4096);
  const std::string fits(2031, 'x');
  const size_t n = talk::KeyPayload(1, fits.data(), fits.size(), out.data(), out.size());
  // 4 + 2031 + 1 + 4 = 2040: the longest paste fills the payload to its last byte.
  EXPECT_EQ(n, talk::kLargestPayload);
  KeyPacket back;
  ASSERT_TRUE(talk::ParseKey(out.data(), n, &back));
  EXPECT_EQ(back.text, fits);

  const std::string over(2032, 'x');
  EXPECT_EQ(talk::KeyPayload(1, over.data(), over.size(), out.data(), out.size()), 0u);
  // A buffer too small is refused, never overrun.
  EXPECT_EQ(talk::KeyPayload(1, "abc", 3, out.data(), 11), 0u);
  // 3 characters need 4 + 3 + 1 + 4 = 12 bytes, so an exact fit is accepted where one byte less
  // was refused.
  EXPECT_EQ(talk::KeyPayload(1, "abc", 3, out.data(), 12), 12u);
}

// The accepted rows end at different points after the NUL: "b" arrives as 6 bytes in all, with no
// filler. The refused ones lack a whole count or a NUL after it.
TEST(KeyReceive, ParseTable) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    int32_t count;
    std::string text;
  } cases[] = {
      {"ordinary", Le32(1) + std::string("a\0\0\0\0\0", 6), true, 1, "a"},
      {"count 0", Le32(0) + std::string(5, '\0'), true, 0, ""},
      {"negative count", Le32(-1) + std::string("^\0\0\0\0\0", 6), true, -1, "^"},
      {"filler missing is fine", Le32(1) + std::string("b\0", 2), true, 1, "b"},
      {"paste", Le32(1) + std::string("hello\r\nthere") + std::string(5, '\0'), true, 1, "hello\r\nthere"},
      {"empty", "", false, 0, ""},
      {"count cut short", "\1\0\0", false, 0, ""},
      {"count but no text", Le32(1), false, 0, ""},
      {"text without NUL", Le32(1) + "abc", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyPacket k;
    EXPECT_EQ(Parse(c.bytes, &k), c.ok);
    // After a refusal the output is not looked at, so the count and text in those rows are only
    // placeholders.
    if (c.ok) {
      EXPECT_EQ(k.count, c.count);
      EXPECT_EQ(k.text, c.text);
    }
  }
}

// ShowOf tests the first character before the count. Backspace and carriage return therefore
// appear here with counts other than 1, while ordinary text is tried at 1, which shows, and at -1,
// 0 and 2, which do not.
TEST(KeyReceive, WhatShows) {
  struct Case {
    const char* name;
    int32_t count;
    std::string text;
    KeyShow show;
  } cases[] = {
      {"character", 1, "a", KeyShow::kAppend},
      {"paste shows whole", 1, "abc", KeyShow::kAppend},
      {"backspace whatever the count", 0, "\b", KeyShow::kBackspace},
      {"backspace count 2", 2, "\b", KeyShow::kBackspace},
      {"carriage return whatever the count", -1, "\r", KeyShow::kNewLine},
      {"paste starting with CR: only a line break", 1, "\rrest", KeyShow::kNewLine},
      {"count 0 ignored", 0, "", KeyShow::kIgnore},
      {"count 0 with text ignored", 0, "a", KeyShow::kIgnore},
      {"dead key ignored", -1, "`", KeyShow::kIgnore},
      {"two characters ignored", 2, "`", KeyShow::kIgnore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The packet is built directly, so each pair of count and text reaches ShowOf without
    // depending on ParseKey.
    EXPECT_EQ(talk::ShowOf(KeyPacket{c.count, c.text}), c.show);
  }
}

TEST(KeyReceive, PlainTextKeepsLinesAndDropsControls) {
  EXPECT_EQ(talk::PlainText("a\tb\r\nc"), "a\tb\r\nc");
  // The 8 bytes are x, ESC, [, 1, m, DEL, y and 0x01. Only ESC, DEL and 0x01 become spaces; the
  // rest of the escape sequence is printable and stays.
  EXPECT_EQ(talk::PlainText(std::string("x\x1b[1m\x7fy\x01", 8)), "x [1m y ");
  // Markup is just text: it is never interpreted, so it is kept as typed.
  EXPECT_EQ(talk::PlainText("{\\rtf1 {\\object}}"), "{\\rtf1 {\\object}}");
}

// Lays out the 16-byte header by hand, low byte first: type, length, sender, time, so type 1115
// (0x045b) begins the record as 5b 04. The length is a parameter of its own and not taken from the
// body, which lets a row claim more bytes than it holds.
std::string Record(uint16_t type, uint16_t length, uint32_t sender, uint64_t time, const std::string& body) {
  std::string r;
  r += static_cast<char>(type & 0xff);
  r += static_cast<char>(type >> 8);
  r += static_cast<char>(length & 0xff);
  r += static_cast<char>(length >> 8);
  r += Le32(static_cast<int32_t>(sender));
  // The 64-bit time goes as its low half and then its high half, which together are its 8 bytes in
  // little-endian order.
  r += Le32(static_cast<int32_t>(time & 0xffffffffu)) + Le32(static_cast<int32_t>(time >> 32));
  return r + body;
}

// The last row keeps 15 bytes, one short of the header, and is the only one refused. The control
// character's literal is written in two pieces because a "b" straight after \x1b would be read as
// another hex digit.
TEST(Invitation, ReadTable) {
  // Exactly kMaxSubject characters: one row must keep them all, and the row with 1600 must be cut
  // down to the same text.
  const std::string longest(1500, 's');
  struct Case {
    const char* name;
    std::string record;
    bool ok;
    std::string subject;
  } cases[] = {
      {"subject", Record(1115, 6, 42, 7, std::string("hello\0", 6)), true, "hello"},
      {"empty subject is one NUL", Record(1115, 1, 42, 7, std::string(1, '\0')), true, ""},
      {"longest", Record(1115, 1501, 42, 7, longest + '\0'), true, longest},
      {"longer is cut", Record(1115, 1601, 42, 7, std::string(1600, 's') + '\0'), true, longest},
      {"no NUL: ends with the payload", Record(1115, 3, 42, 7, "abc"), true, "abc"},
      {"length past the bytes held", Record(1115, 900, 42, 7, std::string("ab")), true, "ab"},
      {"NUL inside the length ends it", Record(1115, 5, 42, 7, std::string("ab\0cd", 5)), true, "ab"},
      {"controls shown as spaces", Record(1115, 4, 42, 7, std::string("a\x1b" "b\0", 4)), true, "a b"},
      {"header cut off", Record(1115, 0, 42, 7, "").substr(0, 15), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A heap copy of exactly the record's size, so that trusting the claimed 900 bytes when 2 are
    // held would trip the sanitizer.
    std::vector<uint8_t> exact(c.record.begin(), c.record.end());
    talk::Invitation inv;
    EXPECT_EQ(talk::ReadInvitation(exact.data(), exact.size(), &inv), c.ok);
    if (!c.ok) continue;
    // Every row is built with this type, sender and time, so they are checked as constants.
    EXPECT_EQ(inv.type, 1115);
    EXPECT_EQ(inv.sender, 42u);
    EXPECT_EQ(inv.time, 7u);
    EXPECT_EQ(inv.subject, c.subject);
  }
}

// Only the first space divides: the time keeps the later one before "PM", and a leading space
// leaves the date empty.
TEST(Invitation, DateAndTimeSplitAtTheFirstSpace) {
  struct Case {
    const char* text;
    const char* date;
    const char* time;
  } cases[] = {
      {"12/16/2026 1:05:09 PM", "12/16/2026", "1:05:09 PM"},
      {"N/A N/A", "N/A", "N/A"},
      {"nospace", "nospace", ""},
      {"", "", ""},
      {" leading", "", "leading"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both start filled, so a result that was merely left alone would show. Without a space in the
    // text, the time has to be cleared.
    std::string date = "stale", time = "stale";
    talk::SplitDateTime(c.text, &date, &time);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
  }
}

// In the third row half of 10 is 5, and 5 - 7 gives the panes a height of -2. In the last, the
// 60-pixel window goes wholly to the mark and the status line gets width 0.
TEST(ChatWindow, LayoutTable) {
  struct Case {
    int w, h;
    talk::Box typing, status, mark, display;
  } cases[] = {
      {400, 300, {0, 0, 400, 143}, {0, 143, 310, 14}, {310, 143, 90, 14}, {0, 157, 400, 143}},
      {401, 301, {0, 0, 401, 143}, {0, 143, 311, 14}, {311, 143, 90, 14}, {0, 157, 401, 143}},  // m rounds down
      {100, 10, {0, 0, 100, -2}, {0, -2, 10, 14}, {10, -2, 90, 14}, {0, 12, 100, -2}},
      {60, 100, {0, 0, 60, 43}, {0, 43, 0, 14}, {0, 43, 60, 14}, {0, 57, 60, 43}},  // narrower than the mark
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const talk::ChatLayout l = talk::LayoutChat(c.w, c.h);
    // Only the first pair names its type; the list's element type is deduced from it and the other
    // three convert.
    for (auto [got, want] :
         {std::pair{l.typing, c.typing}, {l.status, c.status}, {l.mark, c.mark}, {l.display, c.display}}) {
      // Box has no comparison operator, so each field is checked by itself, which also shows the
      // one that is off.
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.y, want.y);
      EXPECT_EQ(got.w, want.w);
      EXPECT_EQ(got.h, want.h);
    }
  }
}

TEST(ChatWindow, DisplayPaneStaysWithinItsLimit) {
  EXPECT_EQ(talk::TrimBefore(0, 1, 10), 0u);
  // 9 + 1 just reaches the limit and removes nothing; one character more, in the next line,
  // removes 1.
  EXPECT_EQ(talk::TrimBefore(9, 1, 10), 0u);
  EXPECT_EQ(talk::TrimBefore(10, 1, 10), 1u);
  // A full pane gives up as much as it takes in: 10 + 5 - 10 = 5.
  EXPECT_EQ(talk::TrimBefore(10, 5, 10), 5u);
  EXPECT_EQ(talk::TrimBefore(7, 10, 10), 7u);  // the new text alone fills it: all old text goes
}

// Covers each route with the types expected to take it. The kNone rows add plain numbers to the
// named packets, among them 0 and 0xffff, the two ends of a 16-bit type.
TEST(Routing, Table) {
  using talk::Route;
  struct Case {
    uint16_t type;
    Route route;
  } cases[] = {
      {PK_FILE_DECLINED, Route::kCommand}, {PK_FILE_ACCEPTED, Route::kCommand},
      {PK_CHAT_DECLINED, Route::kCommand}, {PK_CHAT_ACCEPTED, Route::kCommand},
      {PK_CHAT_KEY, Route::kCommandKey},   {PK_CHAT_AWAY, Route::kCommandKey},
      {PK_CHAT_BACK, Route::kCommandKey},  {PK_XFER_NEXT, Route::kTransfer},
      {PK_XFER_BLOCK, Route::kTransfer},   {PK_XFER_LAST, Route::kTransfer},
      {PK_XFER_SKIP, Route::kTransfer},    {PK_XFER_ENTRY, Route::kTransfer},
      {PK_XFER_DONE, Route::kTransfer},    {PK_LIST_REQUEST, Route::kTransfer},
      {PK_XFER_ERROR, Route::kTransfer},   {PK_CHAT_INVITE, Route::kNone},
      {PK_FILE_OFFER, Route::kNone},       {PK_MESSAGE, Route::kNone},
      {0, Route::kNone},                   {1300, Route::kNone},
      {1316, Route::kNone},                {0xffff, Route::kNone},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the type number identifies the one that failed.
    SCOPED_TRACE(c.type);
    EXPECT_EQ(talk::RouteOf(c.type), c.route);
  }
}

}  // namespace
