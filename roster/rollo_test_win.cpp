// The exports on the platform: list.dat and the pending-message files in a scratch current
// folder, the answers a peer reads back on a loopback connection, requests the server reads
// on its loopback connection, the ping thread against a stand-in main window, and the built
// library loaded and unloaded for real.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "proto/mainmsg.h"
#include "proto/bytes.h"
#include "outside/courier/courier.h"
#include "proto/wire.h"
#include "roster/rollo.h"
#include "roster/rollo_shell_win.h"
#include "roster/test_win.h"
#include "testing/win/net_win.h"

namespace {

using namespace rollo_wintest;

// Both addresses are kept in network byte order, the form s_addr and the address reports use, so
// they can be compared without conversion. kElsewhere is only ever passed as a claimed peer
// address; no connection is made to it.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);   // 127.0.0.1
const uint32_t kElsewhere = htonl(0x7f000002);       // 127.0.0.2

// --- Outside components replaced ---------------------------------------------------------------

struct PingSeen {
  uint32_t to;
  unsigned long from, toNumber;
  unsigned short kind;
};
// Guards g_pings, which the ping thread fills through FakePing while the test thread counts. The
// two vectors after it have no lock: the tests read them after the call that fills them has
// returned.
CRITICAL_SECTION g_pingLock;
std::vector<PingSeen> g_pings;
// The info record is copied, but its packet member is still a pointer, so the tests read the text
// before they hand the event to DU_KillEvent.
std::vector<std::pair<GOT_MSG_INFO_STRUCT, void*>> g_shown;
std::vector<std::string> g_sounds;

bool FakePing(in_addr to, unsigned long from, unsigned short kind, unsigned short, unsigned long number) {
  EnterCriticalSection(&g_pingLock);
  g_pings.push_back({to.s_addr, from, number, kind});
  LeaveCriticalSection(&g_pingLock);
  return true;
}
size_t PingCount() {
  EnterCriticalSection(&g_pingLock);
  const size_t n = g_pings.size();
  LeaveCriticalSection(&g_pingLock);
  return n;
}
// Does not release the event, just as a real window would still hold it. The test takes over that
// duty and passes the stored pointer to DU_KillEvent.
void FakeShow(GOT_MSG_INFO_STRUCT* info, void* event) { g_shown.push_back({*info, event}); }
BOOL FakeSound(const char* path, HMODULE, DWORD) {
  g_sounds.push_back(path);
  return TRUE;
}

const testwin::Winsock kWinsock;

// --- Loopback connections ------------------------------------------------------------------------

struct Pair {
  SOCKET mine = INVALID_SOCKET;    // the side the test reads
  SOCKET theirs = INVALID_SOCKET;   // the side handed to rollo
};

Pair Connect() {
  testwin::Pair link;
  Pair p;
  p.theirs = link.ReleaseOurs();
  p.mine = link.peer;
  link.peer = INVALID_SOCKET;
  return p;
}

// Everything the mine side receives until the other side closes (or 5 s pass).
std::vector<uint8_t> ReadToEnd(SOCKET s) {
  // The largest size_t as the wanted length means that no byte count ends the read, only the close
  // or the time limit.
  const std::string got = testwin::ReadSome(s, static_cast<size_t>(-1), 5000);
  return std::vector<uint8_t>(got.begin(), got.end());
}

// One framed packet from the mine side.
bool ReadPacket(SOCKET s, uint16_t* type, std::vector<uint8_t>* payload) {
  // Each call makes a new FrameReader, so nothing is carried over from one call to the next. The
  // tests read a single packet per connection this way.
  return testwin::FrameReader(s).Next(type, payload) == testwin::FrameReader::Got::kFrame;
}

// Builds an event record: type at byte 0, text length at 2, sender at 4, zeros from 8 to 15 and
// the text from 16. The length counts the end byte, so "hello there" (11 characters) gives length
// 12 and a record of 28 bytes.
std::vector<uint8_t> Record(uint16_t type, uint32_t sender, const std::string& text) {
  std::vector<uint8_t> r(16 + text.size() + 1, 0);
  const uint16_t length = static_cast<uint16_t>(text.size() + 1);
  memcpy(&r[0], &type, 2);
  memcpy(&r[2], &length, 2);
  memcpy(&r[4], &sender, 4);
  memcpy(&r[16], text.c_str(), text.size() + 1);
  return r;
}

in_addr Addr(uint32_t a) {
  in_addr x;
  x.s_addr = a;
  return x;
}

// --- Fixture: a scratch current folder, the main window, the library attached --------------------

class Rollo : public ScratchTest {
 protected:
  // Runs once for the whole suite, since a critical section must not be initialized again while in
  // use. Entries set here win over the real components. The invitation and file entries stay null,
  // so those are still looked up at run time.
  static void SetUpTestSuite() {
    InitializeCriticalSection(&g_pingLock);
    rollo::Outside().ping = FakePing;
    rollo::Outside().showMessage = FakeShow;
    rollo::Outside().playSound = FakeSound;
  }

  void SetUp() override {
    g_pings.clear();
    g_shown.clear();
    g_sounds.clear();
    ScratchTest::SetUp();
  }
};

// --- The list and list.dat ------------------------------------------------------------------------

TEST_F(Rollo, ListRoundTripThroughListDat) {
  DU_AddUser(Member(10, "ten", kLoopback), false);
  DU_AddUser(Member(20, "twenty", kLoopback), false);
  DU_AddUser(Member(10, "again", kLoopback), false);  // listed: ignored
  // One record takes 604 bytes, so 1208 is exactly two: the repeated number 10 added nothing to
  // the file.
  EXPECT_EQ(FileSize("list.dat"), 1208);
  char* status = DU_GetVar(20, 10);
  ASSERT_NE(status, nullptr);
  uint16_t value;
  memcpy(&value, status, 2);
  EXPECT_EQ(value, STATUS_OFFLINE);
  EXPECT_EQ(*DU_GetVar(20, 5), 0);
  EXPECT_EQ(DU_GetVar(30, 10), nullptr);
  // Values above 1000 ask whether the status is that value less 1000, so 1100 asks for 100,
  // offline. An unlisted number gives false, which makes this the membership check used throughout
  // these tests. A bare 100 is no status question and gives false even for an offline contact.
  EXPECT_TRUE(DU_IsVar(10, 1100));
  EXPECT_FALSE(DU_IsVar(10, 100));
  Reattach();
  EXPECT_TRUE(DU_IsVar(10, 1100));
  EXPECT_TRUE(DU_IsVar(20, 1100));
  EXPECT_FALSE(DU_IsVar(30, 1100));
  EXPECT_EQ(FileSize("list.dat"), 1208);
}

TEST_F(Rollo, PartialRecordAtTheEndLosesNoWholeRecord) {
  // Unloading writes list.dat, so the library has to let go first; otherwise its own list would
  // later replace the file prepared here.
  rollo::Detach(false);
  std::string bytes;
  for (uint32_t n : {1u, 2u}) {
    USER_INFO_STRUCT u = Member(n, "x", 0);
    bytes.append(reinterpret_cast<const char*>(&u), sizeof u);
  }
  // Less than one 604-byte record, so the file is 1308 bytes long: two whole records and a tail.
  // The later unload writes 1208 bytes, which shows that the tail was not taken for a contact.
  bytes.append(100, 'z');
  PutFile("list.dat", bytes);
  rollo::Attach();
  EXPECT_TRUE(DU_IsVar(1, 1100));
  EXPECT_TRUE(DU_IsVar(2, 1100));
  rollo::Detach(false);
  EXPECT_EQ(FileSize("list.dat"), 1208);
  rollo::Attach();
  EXPECT_TRUE(DU_IsVar(2, 1100));
}

TEST_F(Rollo, BuiltLibraryReadsAndWritesListDat) {
  DU_AddUser(Member(10, "ten", 0), false);
  rollo::Detach(false);  // only the built library now, over the same folder
  // The current folder is the scratch one, so the library is named by its full path beside the
  // test program.
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string path(exe);
  path = path.substr(0, path.find_last_of("\\/") + 1) + "rollo.dll";
  HMODULE lib = LoadLibraryA(path.c_str());
  ASSERT_NE(lib, nullptr) << path;
  // The compiler cannot check these casts: the types must repeat the declarations in rollo.h,
  // including the contact record passed by value.
  auto isVar = reinterpret_cast<bool (*)(unsigned long, int)>(GetProcAddress(lib, "DU_IsVar"));
  auto addUser = reinterpret_cast<void (*)(USER_INFO_STRUCT, bool)>(GetProcAddress(lib, "DU_AddUser"));
  ASSERT_NE(isVar, nullptr);
  ASSERT_NE(addUser, nullptr);
  EXPECT_TRUE(isVar(10, 1100));
  addUser(Member(11, "eleven", 0), true);  // loading: written only at unload
  EXPECT_EQ(FileSize("list.dat"), 604);
  // Drops the only reference, so DllMain gets its detach call with a null `reserved` and the list,
  // now with number 11, is written.
  FreeLibrary(lib);
  EXPECT_EQ(FileSize("list.dat"), 1208);
  rollo::Attach();
  EXPECT_TRUE(DU_IsVar(11, 1100));
}

// --- Events ---------------------------------------------------------------------------------------

TEST_F(Rollo, MessageIsFiledAnnouncedShownAndKilled) {
  // Adding as if loading sends no ping, asks the server nothing and writes no list.dat, so what
  // the test sees afterwards comes from the event alone.
  DU_AddUser(Member(10, "ten", kLoopback), true);
  auto rec = Record(PK_MESSAGE, 10, "hello there");
  DU_NewEvent(reinterpret_cast<char*>(rec.data()), static_cast<int>(rec.size()), 0, Addr(kLoopback), false);
  EXPECT_EQ(FileSize(".\\data\\10.tmp"), static_cast<long>(rec.size()));
  // A log entry has 20 bytes besides its text, so anything larger means that text was logged.
  EXPECT_GT(FileSize(".\\data\\10.clg"), 20);
  EXPECT_EQ(g_main.newEventBroadcasts, 1);
  EXPECT_EQ(g_main.lastNewEventParam, 1060u);
  EXPECT_EQ(g_sounds, std::vector<std::string>{".\\sounds\\msg.wav"});

  char icon[100] = "";
  char caption[64] = "";
  ASSERT_TRUE(DU_EventIcon(true, icon, caption));
  EXPECT_STREQ(icon, "Msg");
  EXPECT_STREQ(caption, "(Message from ten)");

  ASSERT_TRUE(DU_DoNextEvent());
  ASSERT_EQ(g_shown.size(), 1u);
  const GOT_MSG_INFO_STRUCT& info = g_shown[0].first;
  EXPECT_EQ(uint32_t{info.sender.number}, 10u);
  EXPECT_EQ(uint32_t{info.ownNumber}, kOwnNumber);
  EXPECT_EQ(static_cast<HWND>(info.hostWindow), window_);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.packet) + 16, "hello there");
  EXPECT_EQ(FileSize(".\\data\\10.tmp"), -1);  // nothing pending any more
  EXPECT_FALSE(DU_EventIcon(true, icon, caption));
  EXPECT_FALSE(DU_DoNextEvent());
  // Showing the event already removed it from the pending ones and from disk, but the event itself
  // lives on until it is released here.
  DU_KillEvent(g_shown[0].second);
  DU_KillEvent(nullptr);
}

// The settings for strangers are KAV.ini's, read as each event arrives; the ignore list is
// written back there.
TEST_F(Rollo, StrangerSettingsComeFromKavIni) {
  DU_AddUser(Member(10, "ten", kLoopback), true);
  // Each sender is refused by a different setting: 10 is a contact but on the ignore list, while
  // 77 is not ignored but is no contact.
  PutFile("KAV.ini", "[Privacy]\r\nContactsOnly=1\r\nIgnore=10, 55\r\n");
  for (uint32_t from : {10u, 77u}) {
    auto rec = Record(PK_MESSAGE, from, "hello");
    DU_NewEvent(reinterpret_cast<char*>(rec.data()), static_cast<int>(rec.size()), 0, Addr(kLoopback), false);
  }
  EXPECT_EQ(FileSize(".\\data\\10.tmp"), -1) << "ignored";
  EXPECT_EQ(FileSize(".\\data\\77.tmp"), -1) << "not a contact";
  EXPECT_FALSE(DU_IsVar(77, 5));
  EXPECT_TRUE(DU_IsVar(10, rollo::CRoster::kIsIgnored));

  // Replaces the whole file, so ContactsOnly is gone as well. Contact 10 does not count against
  // the limit, 77 uses up the one stranger allowed in the minute, and 78 is refused.
  PutFile("KAV.ini", "[Privacy]\r\nIgnore=\r\nStrangersPerMinute=1\r\n");
  for (uint32_t from : {10u, 77u, 78u}) {
    auto rec = Record(PK_MESSAGE, from, "hello");
    DU_NewEvent(reinterpret_cast<char*>(rec.data()), static_cast<int>(rec.size()), 0, Addr(kLoopback), false);
  }
  EXPECT_GT(FileSize(".\\data\\10.tmp"), 0);
  EXPECT_GT(FileSize(".\\data\\77.tmp"), 0);
  EXPECT_EQ(FileSize(".\\data\\78.tmp"), -1) << "one stranger a minute";
  ASSERT_EQ(rollo::Engine()->ServerEntry()->events.size(), 1u);
  EXPECT_EQ(rollo::Engine()->ServerEntry()->events[0]->Type(), PK_SYSTEM_MESSAGE) << "the drop notice";

  // "Ignore" on the contact's menu.
  RECT pane = {0, 0, 200, 400};
  HDC surface = CreateCompatibleDC(nullptr);
  DU_Paint(surface, pane);
  DeleteDC(surface);
  DU_Hilight(10, 5, pane);  // the first row: the temporary entry sorts above the contact
  // The command acts on the row marked here, and that is the row the pointer was last reported
  // over, so the three calls must keep this order.
  ASSERT_TRUE(DU_RClick());
  DU_RCommand(CMD_CONTACT_IGNORE);
  char text[64] = {};
  // The full path is needed: given a bare file name, this function looks in the Windows folder,
  // not in the current one.
  GetPrivateProfileStringA("Privacy", "Ignore", "", text, sizeof text, (dir_ + "\\KAV.ini").c_str());
  EXPECT_STREQ(text, "77");
}

TEST_F(Rollo, LongestMessageTheMessageWindowSendsIsShownWhole) {
  DU_AddUser(Member(10, "ten", kLoopback), true);
  const std::string text(COURIER_MAX_TEXT, 'w');  // sent with its end byte, as courier sends it
  auto rec = Record(PK_MESSAGE, 10, text);
  DU_NewEvent(reinterpret_cast<char*>(rec.data()), static_cast<int>(rec.size()), 0, Addr(kLoopback), false);
  Reattach();  // through the pending-message file
  ASSERT_TRUE(DU_DoNextEvent());
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_shown[0].first.packet) + 16), text);
  DU_KillEvent(g_shown[0].second);
}

TEST_F(Rollo, PendingMessagesComeBackAfterUnload) {
  DU_AddUser(Member(10, "ten", kLoopback), true);
  for (const char* text : {"first", "second"}) {
    auto rec = Record(PK_MESSAGE, 10, text);
    DU_NewEvent(reinterpret_cast<char*>(rec.data()), static_cast<int>(rec.size()), 0, Addr(kLoopback), false);
  }
  // Unloading writes list.dat, which the add in loading mode had left alone; loading then reads
  // the contact and its waiting messages back.
  Reattach();
  // In memory again, and still on disk until read: 16 + "first\0" and 16 + "second\0".
  EXPECT_EQ(FileSize(".\\data\\10.tmp"), 45);
  ASSERT_TRUE(DU_DoNextEvent());
  ASSERT_TRUE(DU_DoNextEvent());
  ASSERT_EQ(g_shown.size(), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(g_shown[0].first.packet) + 16, "first");
  EXPECT_STREQ(reinterpret_cast<const char*>(g_shown[1].first.packet) + 16, "second");
  for (auto& s : g_shown) DU_KillEvent(s.second);
}

TEST_F(Rollo, InvitationWithoutTheChatLibraryLetsThePeerGoAndTheNextEventShow) {
  rollo::Outside().noLibraries = true;  // as if there were no parlo.dll
  DU_AddUser(Member(10, "ten", kLoopback), true);
  Pair peer = Connect();
  // The sender is not listed, so no known address contradicts kElsewhere and the invitation is
  // accepted as pending.
  auto invite = Record(PK_CHAT_INVITE, 4321, "join me");  // unknown peer: sorted first
  DU_NewEvent(reinterpret_cast<char*>(invite.data()), static_cast<int>(invite.size()), peer.theirs,
              Addr(kElsewhere), false);
  auto msg = Record(PK_MESSAGE, 10, "after the invitation");
  DU_NewEvent(reinterpret_cast<char*>(msg.data()), static_cast<int>(msg.size()), 0, Addr(kLoopback), false);

  // One call does both: it drops the invitation, closing its connection, and goes on to show the
  // message. It returns true because of the message.
  ASSERT_TRUE(DU_DoNextEvent());
  // The settings are shared by all tests in the process, so the switch must not stay on for the
  // next one.
  rollo::Outside().noLibraries = false;
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(g_shown[0].first.packet) + 16, "after the invitation");
  char byte;
  EXPECT_EQ(recv(peer.mine, &byte, 1, 0), 0) << "closed by rollo, not left open (or timed out)";
  char icon[100], caption[64];
  EXPECT_FALSE(DU_EventIcon(true, icon, caption));
  EXPECT_FALSE(DU_DoNextEvent());
  DU_KillEvent(g_shown[0].second);
  closesocket(peer.mine);
}

TEST_F(Rollo, PeerReadsTheAwayTextOrTheAcknowledgement) {
  // When away, the peer gets the text from away.msg, cut from the file's 300 bytes to 250. With
  // the other status it gets a single zero byte.
  struct Case {
    LRESULT status;
    size_t expected;
  } cases[] = {{STATUS_AWAY, 250}, {STATUS_QUAKE2, 1}};
  CreateDirectoryA("data", nullptr);
  PutFile(".\\data\\away.msg", std::string(300, 'A'));
  DU_AddUser(Member(10, "ten", kLoopback), true);
  for (const auto& c : cases) {
    g_main.status = c.status;
    Pair peer = Connect();
    auto rec = Record(PK_MESSAGE, 10, "are you there");
    DU_NewEvent(reinterpret_cast<char*>(rec.data()), static_cast<int>(rec.size()), peer.theirs,
                Addr(kLoopback), false);
    const std::vector<uint8_t> got = ReadToEnd(peer.mine);  // ends: rollo closed its side
    ASSERT_EQ(got.size(), c.expected) << c.status;
    if (c.expected == 250)
      EXPECT_EQ(got, std::vector<uint8_t>(250, 'A'));
    else
      EXPECT_EQ(got[0], 0);
    closesocket(peer.mine);
  }
}

TEST_F(Rollo, EventFromAnotherAddressIsDroppedAndTheServerAsked) {
  Pair server = Connect();
  g_main.serverSocket = static_cast<LRESULT>(server.theirs);
  DU_AddUser(Member(10, "ten", kLoopback), true);
  // A contact read from the list is still waiting for its address. This report ends the wait and
  // fixes the address that the event's peer is compared with.
  IP_INFO_STRUCT report = {10, kLoopback};
  DU_IPInfo(&report);  // the known address; the waiting ping goes out
  Pair peer = Connect();
  auto rec = Record(PK_MESSAGE, 10, "it is me, honest");
  DU_NewEvent(reinterpret_cast<char*>(rec.data()), static_cast<int>(rec.size()), peer.theirs,
              Addr(kElsewhere), false);
  EXPECT_TRUE(ReadToEnd(peer.mine).empty());  // closed without an answer
  char icon[100], caption[64];
  EXPECT_FALSE(DU_EventIcon(true, icon, caption));
  EXPECT_EQ(FileSize(".\\data\\10.clg"), -1);
  uint16_t type = 0;
  std::vector<uint8_t> payload;
  ASSERT_TRUE(ReadPacket(server.mine, &type, &payload));
  EXPECT_EQ(type, PK_ADDRESS_REQUEST);
  // The number travels as four bytes, lowest first, so contact 10 is 10, 0, 0, 0.
  EXPECT_EQ(payload, (std::vector<uint8_t>{10, 0, 0, 0}));
  closesocket(peer.mine);
  closesocket(server.mine);
  closesocket(server.theirs);
}

TEST_F(Rollo, LongListIsRefreshedInBatchesFromTheMessageLoop) {
  constexpr uint32_t kCount = 1000;
  // Added as if loading, because a normal add would itself ask the server for each address and mix
  // those requests with the refresh.
  for (uint32_t n = 1; n <= kCount; ++n) DU_AddUser(Member(n, "c", kLoopback), true);
  Pair server = Connect();
  g_main.serverSocket = static_cast<LRESULT>(server.theirs);
  DU_RefreshIP(server.theirs);
  EXPECT_TRUE(rollo::Engine()->RefreshPending()) << "the rest is left to the message loop";
  ASSERT_TRUE(PumpUntil([] { return !rollo::Engine()->RefreshPending(); }, 10000));
  std::vector<uint32_t> asked;
  std::vector<uint8_t> buf;
  // TCP keeps no packet borders, so a read may end inside a frame. `at` marks how much of `buf` is
  // decoded; an incomplete rest stays there until the next read adds to it.
  size_t at = 0;
  char chunk[4096];
  while (asked.size() < kCount) {
    wire::Frame f;
    if (at < buf.size() && wire::Decode(buf.data() + at, buf.size() - at, &f) == wire::Result::kFrame) {
      ASSERT_EQ(f.type, PK_ADDRESS_REQUEST);
      ASSERT_EQ(f.length, 4u);
      asked.push_back(proto::Reader(f.payload, f.length).u32());
      at += f.size;
      continue;
    }
    const int got = recv(server.mine, chunk, sizeof chunk, 0);
    ASSERT_GT(got, 0) << asked.size() << " requests read";
    buf.insert(buf.end(), chunk, chunk + got);
  }
  // The requests follow the list's order, which need not be the numbers' order. With exactly 1000
  // of them, the sorted values matching 1 to 1000 prove that none is missing or repeated.
  std::sort(asked.begin(), asked.end());
  for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(asked[i], i + 1);
  closesocket(server.mine);
  closesocket(server.theirs);
}

TEST_F(Rollo, PresenceReportFromAnotherAddressIsNotBelieved) {
  Pair server = Connect();
  g_main.serverSocket = static_cast<LRESULT>(server.theirs);
  DU_AddUser(Member(10, "ten", kLoopback), true);
  IP_INFO_STRUCT report = {10, kLoopback};
  // Ends the wait for the address. While an answer is awaited the server is not asked again, so
  // without this report the request read below might not be sent.
  DU_IPInfo(&report);
  DU_Info(10, Addr(kElsewhere), STATUS_ONLINE, true);
  // 1300 asks for status 300, online. The same report from the known address is believed further
  // down, so the address alone makes the difference.
  EXPECT_FALSE(DU_IsVar(10, 1300));
  uint16_t type = 0;
  std::vector<uint8_t> payload;
  ASSERT_TRUE(ReadPacket(server.mine, &type, &payload));
  EXPECT_EQ(type, PK_ADDRESS_REQUEST);
  DU_Info(10, Addr(kLoopback), STATUS_ONLINE, true);
  EXPECT_TRUE(DU_IsVar(10, 1300));
  closesocket(server.mine);
  closesocket(server.theirs);
}

TEST_F(Rollo, LoggedMessageIsBroadcast) {
  char text[] = "outgoing words";
  DU_LogMsg(Member(33, "x", 0), text, sizeof text, true);
  // Number 33 is not on the list; the log goes by the record passed in. The size counts the end
  // byte: 20 + 15 = 35.
  EXPECT_EQ(FileSize(".\\data\\33.clg"), static_cast<long>(20 + sizeof text));
  EXPECT_EQ(g_main.newEventBroadcasts, 1);
}

// --- The ping thread ---------------------------------------------------------------------------

TEST_F(Rollo, PingThreadPingsEveryContactAndStops) {
  for (uint32_t n = 1; n <= 3; ++n) DU_AddUser(Member(n, "c", kLoopback), true);
  DU_StartPingThread();
  DU_StartPingThread();  // one at a time
  // The thread asks this window for the own number: keep its messages flowing.
  ASSERT_TRUE(PumpUntil([] { return PingCount() >= 3; }, 10000));
  // Stopping only asks the thread to end. Until it has ended it still counts as running, so the
  // start that follows has no effect.
  DU_StopPingThread();
  DU_StartPingThread();  // still stopping: starts nothing
  ASSERT_TRUE(PumpUntil([] { return !rollo::Engine()->PingThreadRunning(); }, 5000));
  // Leaves time for a stray ping to show up. Exactly three pings then prove that neither of the
  // extra starts ran a round of its own.
  Sleep(300);
  EXPECT_EQ(PingCount(), 3u);
  for (const auto& p : g_pings) {
    EXPECT_EQ(p.from, kOwnNumber);
    EXPECT_EQ(p.kind, 1020);
    EXPECT_EQ(p.to, kLoopback);
  }
  // Once it is gone a new one may start.
  DU_StartPingThread();
  // The earlier three pings are still counted, so six means a full round from the new thread. A
  // first round has no pauses, so this does not have to wait a minute.
  ASSERT_TRUE(PumpUntil([] { return PingCount() >= 6; }, 10000));
}

}  // namespace
