// The game-information record read from a peer's raw answer, and what the dialogs show of it.
#include "proto/game.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "proto/bytes.h"

namespace {

using proto::GameDialog;

// The fields lie packed with no gaps: 4 address bytes, a 4-byte port, three 100-byte texts and
// three 4-byte counts. That makes 4 + 4 + 300 + 12 = 320, so the last count ends exactly at the
// buffer's end.
std::vector<uint8_t> Answer(const uint8_t address[4], int32_t port, const std::string& server, const std::string& map,
                            const std::string& game, uint32_t ping, uint32_t maxPlayers, uint32_t players) {
  std::vector<uint8_t> b(320);
  proto::Writer w(b.data(), b.size());
  w.bytes(address, 4);
  w.i32(port);
  for (const std::string* t : {&server, &map, &game}) {
    std::string field = *t;
    field.resize(100, '\0');  // raw: a 100-character text keeps no end
    w.bytes(field.data(), field.size());
  }
  w.u32(ping);
  w.u32(maxPlayers);
  w.u32(players);
  return b;
}

const uint8_t kServer[4] = {10, 0, 0, 5};

TEST(GameRecord, ReadsEveryFieldAtItsOffset) {
  // The three texts differ from one another, and so do the four numbers, so a reader that swapped
  // two offsets would fail here.
  const auto bytes = Answer(kServer, 27910, "Bravo Base", "base1", "baseq2", 42, 16, 3);
  ASSERT_EQ(320u, bytes.size());
  GAME_INFO g;
  ASSERT_TRUE(proto::ReadGameInfo(bytes.data(), bytes.size(), &g));
  EXPECT_EQ(0, memcmp(&g.address, kServer, 4)) << "kept in network byte order";
  EXPECT_EQ(27910, g.port);
  EXPECT_STREQ("Bravo Base", g.serverName);
  EXPECT_STREQ("base1", g.mapName);
  EXPECT_STREQ("baseq2", g.gameName);
  EXPECT_EQ(42u, g.ping);
  EXPECT_EQ(16u, g.maxPlayers);
  EXPECT_EQ(3u, g.players);

  const proto::GameTexts t = proto::TextsOf(g);
  EXPECT_EQ("10.0.0.5:27910", t.address);
  // The record holds the maximum before the players, but the text puts the players first.
  EXPECT_EQ("3/16", t.users);
  EXPECT_EQ("Bravo Base", t.server);
  EXPECT_EQ("base1", t.map);
  EXPECT_EQ("baseq2", t.game);
}

TEST(GameRecord, HostileAnswers) {
  const std::string full(100, 'A');  // fills its field with no end
  struct Case {
    const char* note;
    std::vector<uint8_t> bytes;
    bool taken;
  } cases[] = {
      {"unterminated texts", Answer(kServer, 1, full, full, full, 0, 0, 0), true},
      {"one byte short", std::vector<uint8_t>(319, 'A'), false},
      {"nothing", {}, false},
      {"trailing bytes ignored", [] {
         // The 320 bytes of a whole record come first; the 'Z' bytes after them must neither spoil
         // the texts nor cause a refusal.
         auto b = Answer(kServer, 1, "s", "m", "g", 0, 0, 0);
         b.resize(2048, 'Z');
         return b;
       }(), true},
  };
  for (const Case& c : cases) {
    GAME_INFO g;
    // The record starts full of non-zero bytes. A text the reader left alone would have no NUL
    // within its 100 bytes, and an untouched port would not be 0, so the checks below fail unless
    // the reader sets these fields even on refusal.
    memset(&g, 0x55, sizeof g);
    EXPECT_EQ(c.taken, proto::ReadGameInfo(c.bytes.data(), c.bytes.size(), &g)) << c.note;
    // At most 99 characters may remain, because the last byte of the field is needed for the NUL.
    // The 100-character case has to lose its final 'A'.
    EXPECT_LT(strlen(g.serverName), 100u) << c.note;
    EXPECT_LT(strlen(g.mapName), 100u) << c.note;
    EXPECT_LT(strlen(g.gameName), 100u) << c.note;
    if (!c.taken) EXPECT_EQ(0, g.port) << c.note << ": zeroed when refused";
  }
}

TEST(GameRecord, CountsAndPortsShowAsSignedNumbers) {
  GAME_INFO g = {};
  g.port = -1;
  g.players = 0xFFFFFFFFu;
  // This is 2 to the 31st, the smallest value whose top bit is set, so as a signed number it reads
  // -2147483648.
  g.maxPlayers = 2147483648u;
  const proto::GameTexts t = proto::TextsOf(g);
  EXPECT_EQ("0.0.0.0:-1", t.address);
  EXPECT_EQ("-1/-2147483648", t.users);
}

// 605 and 610 lie between the two statuses that have a dialog, so a test for a range instead of
// the exact codes would fail.
TEST(GameRecord, DialogByStatus) {
  struct Case {
    uint16_t status;
    GameDialog dialog;
  } cases[] = {{600, GameDialog::kQuake2}, {615, GameDialog::kSubSpace}, {605, GameDialog::kNone},
               {610, GameDialog::kNone},   {300, GameDialog::kNone},     {100, GameDialog::kNone}};
  for (const Case& c : cases) EXPECT_EQ(c.dialog, proto::GameDialogFor(c.status)) << c.status;
}

TEST(GameRecord, JoinableServers) {
  struct Case {
    uint8_t a[4];
    int32_t port;
    bool ok;
  } cases[] = {{{10, 0, 0, 5}, 27910, true},  {{127, 0, 0, 1}, 1, true},     {{223, 255, 255, 254}, 65535, true},
               {{0, 0, 0, 0}, 27910, false},  {{224, 0, 0, 1}, 27910, false}, {{255, 255, 255, 255}, 27910, false},
               {{10, 0, 0, 5}, 0, false},     {{10, 0, 0, 5}, 65536, false},  {{10, 0, 0, 5}, -5, false}};
  for (const Case& c : cases) {
    GAME_INFO g = {};
    // Copying the bytes keeps them in network order whatever the machine's own byte order is.
    memcpy(&g.address, c.a, 4);
    g.port = c.port;
    EXPECT_EQ(c.ok, proto::JoinableServer(g)) << proto::DottedAddress(g.address) << ":" << c.port;
  }
}

}  // namespace
