// The game table, the launch menu, join command lines, location paths, the game watch's
// decisions and the scanner's notice.
#include "client/games.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "proto/mainmsg.h"

namespace {

// Builds a record that is zero except for address and port. The address bytes are copied in dotted
// order, whatever the machine's byte order, and the port is stored unchecked so that the tests can
// pass 65536 or a negative one.
GAME_INFO Server(const char* dotted, int32_t port) {
  GAME_INFO g = {};
  unsigned a = 0, b = 0, c = 0, d = 0;
  sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
  const uint8_t bytes[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                            static_cast<uint8_t>(d)};
  memcpy(&g.address, bytes, 4);
  g.port = port;
  return g;
}

// Looks each game up by its status, launch and location codes. They are written as plain numbers,
// not as the named constants, so renumbering a constant fails here.
TEST(GameTable, CodesAndCommandsFindTheirGame) {
  struct Case {
    unsigned code;
    const char* section;  // null: no game
    uint16_t status;
  } cases[] = {
      {600, "Quake II", 600}, {47, "Quake II", 600}, {48, "Quake II", 600},
      {605, "Quake", 605},    {39, "Quake", 605},    {40, "Quake", 605},
      {610, "Unreal", 610},   {43, "Unreal", 610},   {44, "Unreal", 610},
      {615, "Subspace", 615}, {41, "Subspace", 615}, {42, "Subspace", 615},
      {620, "Tanarus", 620},  {45, "Tanarus", 620},  {46, "Tanarus", 620},
      {630, "Fireteam", 630}, {58, "Fireteam", 630}, {59, "Fireteam", 630},
      // Submenus, scan, other statuses and commands are no game.
      {31, nullptr, 0}, {60, nullptr, 0}, {37, nullptr, 0}, {49, nullptr, 0}, {300, nullptr, 0},
      {601, nullptr, 0}, {625, nullptr, 0}, {0, nullptr, 0},
  };
  for (const Case& c : cases) {
    const kav::GameRow* g = kav::GameOf(c.code);
    if (!c.section) {
      EXPECT_EQ(nullptr, g) << c.code;
      continue;
    }
    // Has to stop the test on null, since the next checks read through the pointer.
    ASSERT_NE(nullptr, g) << c.code;
    EXPECT_STREQ(c.section, g->section) << c.code;
    EXPECT_EQ(c.status, g->status) << c.code;
  }
}

// Checks order as well as content: each inner list is a submenu's own id followed by its items. In
// the game submenus the location command comes before the launch command.
TEST(GameTable, LaunchMenuTopToBottom) {
  const std::vector<std::vector<int>> want = {
      {34, 35, 38}, {29, 44, 43}, {30, 40, 39}, {31, 48, 47, 37, 36}, {32, 42, 41}, {33, 46, 45}, {60, 59, 58},
  };
  const kav::Menu menu = kav::GameMenu();
  // The sizes must agree before the loop, which runs over the menu but also indexes the wanted
  // list.
  ASSERT_EQ(want.size(), menu.size());
  for (size_t i = 0; i < menu.size(); ++i) {
    std::vector<int> got = {menu[i].id};
    EXPECT_EQ(kav::ITEM_SUBMENU, menu[i].data);
    for (const auto& sub : menu[i].submenu) got.push_back(sub.id);
    EXPECT_EQ(want[i], got) << "item " << i;
  }
}

// Quake II joins only with a usable address and a port from 1 to 65535. Subspace succeeds with
// empty arguments even for an all-zero record, and Quake, status 605, is refused although its
// server is good.
TEST(Join, CommandLineCarriesOnlyAWellFormedServer) {
  struct Case {
    const char* note;
    GAME_INFO info;
    uint16_t status;
    bool joins;
    const char* arguments;
  } cases[] = {
      {"quake II server", Server("10.0.0.5", 27910), 600, true, "+connect 10.0.0.5:27910"},
      {"highest port", Server("192.168.1.200", 65535), 600, true, "+connect 192.168.1.200:65535"},
      {"subspace starts without arguments", Server("10.0.0.5", 27910), 615, true, ""},
      {"subspace needs no server", Server("0.0.0.0", 0), 615, true, ""},
      {"no address", Server("0.0.0.0", 27910), 600, false, ""},
      {"0.x network", Server("0.1.2.3", 27910), 600, false, ""},
      {"broadcast", Server("255.255.255.255", 27910), 600, false, ""},
      {"multicast", Server("224.0.0.1", 27910), 600, false, ""},
      {"port 0", Server("10.0.0.5", 0), 600, false, ""},
      {"port too large", Server("10.0.0.5", 65536), 600, false, ""},
      {"negative port", Server("10.0.0.5", -27910), 600, false, ""},
      {"a game that does not join", Server("10.0.0.5", 27910), 605, false, ""},
  };
  for (Case& c : cases) {
    // Starts out filled, so the comparison of the arguments also proves that a refusal, or a start
    // without arguments, empties the string.
    std::string args = "left over";
    EXPECT_EQ(c.joins, kav::JoinArguments(c.info, c.status, &args)) << c.note;
    EXPECT_EQ(c.arguments, args) << c.note;
  }
}

// Puts a quote, a console command and shell characters into three text fields of an otherwise good
// record. The result must equal what the address and port give on their own.
TEST(Join, TextsOfTheRecordNeverReachTheCommandLine) {
  GAME_INFO g = Server("10.0.0.5", 27910);
  const char* hostile = "\" +exec evil.cfg & del *.*";
  snprintf(g.serverName, sizeof g.serverName, "%s", hostile);
  snprintf(g.mapName, sizeof g.mapName, "%s", hostile);
  snprintf(g.gameName, sizeof g.gameName, "%s", hostile);
  std::string args;
  ASSERT_TRUE(kav::JoinArguments(g, 600, &args));
  EXPECT_EQ("+connect 10.0.0.5:27910", args);
}

// Either kind of slash ends the folder, and the folder keeps it. A bare file name is accepted with
// an empty folder, while an empty path or one that ends in a separator has no file to start.
TEST(Location, ChosenPathSplitsIntoFolderAndFile) {
  struct Case {
    const char* path;
    bool ok;
    const char* dir;
    const char* file;
  } cases[] = {
      {"C:\\Games\\Quake2\\quake2.exe", true, "C:\\Games\\Quake2\\", "quake2.exe"},
      {"C:\\q2.exe", true, "C:\\", "q2.exe"},
      {"Z:/tmp/game dir/ss.exe", true, "Z:/tmp/game dir/", "ss.exe"},
      {"quake2.exe", true, "", "quake2.exe"},
      {"C:\\Games\\", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string dir, file;
    EXPECT_EQ(c.ok, kav::SplitProgramPath(c.path, &dir, &file)) << c.path;
    // After a refusal the outputs are not compared: SplitProgramPath returns before it writes
    // them.
    if (!c.ok) continue;
    EXPECT_EQ(c.dir, dir) << c.path;
    EXPECT_EQ(c.file, file) << c.path;
  }
}

// The grace period ends at exactly 10000 ms: a launch at 30000 is looked for at 40000 but not at
// 39999. In the wrapped rows the launch lies 4096 ms before the count returns to zero, so 4000 is
// 8096 ms after it and 20000 is 24096 ms after it.
TEST(GameWatch, LooksOnlyForWatchedGamesAfterTheGracePeriod) {
  struct Case {
    const char* note;
    uint16_t status;
    uint32_t now, launched;
    const char* window;  // null: nothing is looked for
  } cases[] = {
      {"online", 300, 50000, 0, nullptr},
      {"away", 400, 50000, 0, nullptr},
      {"quake II after the grace period", 600, 50000, 30000, "Quake 2"},
      {"quake II exactly at 10 s", 600, 40000, 30000, "Quake 2"},
      {"quake II within 10 s of a launch", 600, 39999, 30000, nullptr},
      {"subspace", 615, 50000, 0, "SubSpaceClass"},
      {"subspace within the grace period", 615, 5000, 1000, nullptr},
      {"quake is not watched", 605, 50000, 0, nullptr},
      {"fireteam is not watched", 630, 50000, 0, nullptr},
      {"tick count wrapped, still within", 600, 4000, 0xFFFFF000u, nullptr},
      {"tick count wrapped, past", 600, 20000, 0xFFFFF000u, "Quake 2"},
  };
  for (const Case& c : cases) {
    const char* got = kav::WatchedWindowClass(c.status, c.now, c.launched);
    if (!c.window) {
      EXPECT_EQ(nullptr, got) << c.note;
    } else {
      ASSERT_NE(nullptr, got) << c.note;
      EXPECT_STREQ(c.window, got) << c.note;
    }
  }
}

TEST(ScannerNotice, TakesOnlyAWholeTaggedRecord) {
  uint8_t data[400];
  memset(data, 'x', sizeof data);  // no text ends inside its field
  // A block with known contents, so that a refused notice that wrote to it would be noticed.
  const GAME_INFO before = Server("10.1.1.1", 1234);
  struct Case {
    const char* note;
    uintptr_t tag;
    size_t size;
    bool taken;
  } cases[] = {
      {"whole record", 1000, 320, true},
      {"longer: the first 320 bytes", 1000, 400, true},
      {"one byte short", 1000, 319, false},
      {"empty", 1000, 0, false},
      {"other tag", 999, 320, false},
  };
  for (const Case& c : cases) {
    GAME_INFO block = before;
    EXPECT_EQ(c.taken, kav::ReadGameNotice(c.tag, data, c.size, &block)) << c.note;
    if (!c.taken) {
      EXPECT_EQ(0, memcmp(&before, &block, sizeof block)) << c.note << ": the block keeps what it held";
      continue;
    }
    // The input held nothing but 'x', so a length of 99 means the reader itself put the terminator
    // there.
    EXPECT_EQ(99u, strlen(block.serverName)) << c.note;
    EXPECT_EQ(99u, strlen(block.mapName)) << c.note;
    EXPECT_EQ(99u, strlen(block.gameName)) << c.note;
  }
  // The tag and size are good here, so only the null pointer can cause the refusal.
  GAME_INFO block = before;
  EXPECT_FALSE(kav::ReadGameNotice(1000, nullptr, 320, &block));
}

// The mark is searched for in the whole title, not just at its end, so a title that begins with it
// comes back unchanged. An empty title becomes the mark alone, leading space included.
TEST(SubSpaceTitle, MarkedOnceHoweverOftenRead) {
  const std::string once = kav::WatchedTitle("Subspace - Trench Wars");
  EXPECT_EQ("Subspace - Trench Wars [KAV]", once);
  EXPECT_EQ(once, kav::WatchedTitle(once));
  EXPECT_EQ("[KAV] elsewhere", kav::WatchedTitle("[KAV] elsewhere"));
  EXPECT_EQ(" [KAV]", kav::WatchedTitle(""));
}

TEST(SubSpaceTitle, EveryLengthIsMarkedWithinWhatTheClientReadsBack) {
  // A window title as the client reads it: its first `max` characters.
  for (const size_t max : {size_t{99}, kav::kTitleMax}) {
    // Runs ten past the limit to include titles that are already cut when read.
    for (size_t length = 0; length <= max + 10; ++length) {
      SCOPED_TRACE(std::to_string(max) + " characters read of a title of " + std::to_string(length));
      const std::string read = std::string(length, 'a').substr(0, max);
      const std::string marked = kav::WatchedTitle(read, max);
      ASSERT_LE(marked.size(), max) << "the mark fits what is read back";
      // The mark takes 6 characters. With max 99, a title of 93 is kept whole and fills the limit
      // exactly, while one of 94 loses its last character.
      EXPECT_EQ(read.substr(0, std::min(read.size(), max - 6)) + " [KAV]", marked);
      // Holds only while the mark lies whole within max: if its end were cut off, the search would
      // miss it and a second one would be added.
      EXPECT_EQ(marked, kav::WatchedTitle(marked.substr(0, max), max)) << "read back, it is not marked again";
    }
  }
}

}  // namespace
