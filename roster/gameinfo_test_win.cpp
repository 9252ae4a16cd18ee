// The game information dialogs against a contact's client on loopback (127.0.0.2, the peer
// port): the request it reads, answers whole, in pieces, short, oversized or missing, a
// contact nobody answers for, a contact's client that stays silent, the stored answer on
// reopening, and joining.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "proto/bytes.h"
#include "roster/gameinfo_res.h"
#include "roster/gameinfo_win.h"
#include "roster/test_win.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/net_win.h"
#include "testing/win/process_win.h"

namespace {

using namespace rollo_wintest;
using Clock = std::chrono::steady_clock;

// Declared ahead of kPeer so that it is constructed before the htonl call there, and it lives
// until the program ends.
const testwin::Winsock kWinsock;
// Kept in network byte order and used for both the listener and the contact's record, so the
// address the dialog connects to is the one Peer listens on.
const uint32_t kPeer = htonl(0x7f000002);  // 127.0.0.2
constexpr uint32_t kContact = 9001;
// The helper finds the dialog by its whole title, so these must match the captions in full.
const char* const kQuake2 = "KAV - Quake2 Game Info";
const char* const kSubSpace = "KAV - Subspace Game Info";

// Builds one complete answer of 320 bytes: 4 for the address, 4 for the port, three texts of 100
// and three 4-byte numbers.
std::vector<uint8_t> Answer(const char* server, const char* map, const char* game, uint32_t players,
                            uint32_t maxPlayers) {
  std::vector<uint8_t> b(320);
  proto::Writer w(b.data(), b.size());
  const uint8_t address[4] = {10, 0, 0, 5};
  w.bytes(address, 4);
  w.i32(27910);
  w.text(server, 100);
  w.text(map, 100);
  w.text(game, 100);
  w.u32(40);
  // The maximum goes before the current count, the reverse of the parameter order; 3 players of 16
  // are shown as "3/16".
  w.u32(maxPlayers);
  w.u32(players);
  return b;
}

// How the contact's client ends the connection once it has sent its pieces.
enum class Close { kClean, kHold };

// The contact's client: accepts one connection on the peer port, reads the request, sends
// `pieces` one after another and closes, at once or only once the test is over.
class Peer {
 public:
  // The listener exists before the thread starts, and the thread starts only after all members are
  // initialised. The pieces are captured by value because the thread goes on using them after the
  // constructor has returned.
  explicit Peer(std::vector<std::vector<uint8_t>> pieces, Close close = Close::kClean) : listener_(2655, kPeer) {
    thread_ = std::thread([this, pieces, close] {
      SOCKET s = listener_.Accept(10000);
      if (s == INVALID_SOCKET) return;
      accepted_ = true;
      uint16_t type = 0;
      std::vector<uint8_t> payload;
      wire::Frame header = {};
      // The request is noted only if a whole frame arrives within 5 seconds. The pieces are sent
      // in either case, so a test has to check request() itself.
      if (testwin::FrameReader(s).Next(&type, &payload, 5000, &header) == testwin::FrameReader::Got::kFrame) {
        request_ = type;
        requestPayload_ = payload.size();
      }
      for (const auto& piece : pieces) {
        send(s, reinterpret_cast<const char*>(piece.data()), static_cast<int>(piece.size()), 0);
        Sleep(50);  // lets each piece arrive on its own
      }
      // Holding the socket open keeps the dialog from seeing the connection end, so only its own
      // time limit can finish the request. The 30 seconds bound the hold if over_ is never set.
      if (close == Close::kHold) {
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (!over_ && Clock::now() < until) Sleep(20);
      }
      closesocket(s);
    });
  }
  ~Peer() {
    // Set before the join; otherwise a holding thread would keep the destructor waiting until its
    // 30 seconds ran out.
    over_ = true;
    listener_.Close();
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return listener_.ok(); }
  bool accepted() const { return accepted_; }
  uint16_t request() const { return request_; }
  size_t requestPayload() const { return requestPayload_; }

 private:
  testwin::Listener listener_;
  std::thread thread_;
  std::atomic<bool> accepted_{false};
  std::atomic<bool> over_{false};
  std::atomic<uint16_t> request_{0};
  // Starts at 99 so that a request that never came cannot pass for one with an empty payload.
  std::atomic<size_t> requestPayload_{99};
};

// What the dialog showed once its status line settled.
struct Seen {
  bool shown = false;
  std::string status;
  // Has entries only for controls the dialog contains; looking up another id with [] gives an
  // empty string.
  std::map<int, std::string> fields;
  bool updateEnabled = false;
};

// Shows the dialog for the contact on this thread; a helper thread waits for it and, when it
// `asks`, for the end of its request, reads it, then presses `button` (Exit by default).
Seen RunDialog(uint16_t status, const char* caption, HWND host, int button = IDCANCEL, bool asks = true,
               UINT waitMs = rollo::kGameInfoWaitMs) {
  Seen seen;
  // The dialog occupies the calling thread until it closes, so another thread has to read and
  // press its buttons. That thread alone writes to seen, and the result is returned only after the
  // join.
  std::thread helper([&] {
    HWND dialog = nullptr;
    const auto until = Clock::now() + std::chrono::seconds(20);
    // Shown means initialised: the dialog is created hidden and shown after WM_INITDIALOG.
    while (Clock::now() < until && ((dialog = FindWindowA("#32770", caption)) == nullptr || !IsWindowVisible(dialog))) {
      Sleep(20);
    }
    if (dialog == nullptr) return;
    seen.shown = true;
    // Polls until one of the four final status texts appears. Without `asks` the first reading is
    // enough. If nothing settles before the 20-second deadline, which also covers the search for
    // the window, the last text read is kept and the test's own comparison fails.
    while (Clock::now() < until) {
      seen.status = testwin::ItemText(dialog, IDC_GI_STATUS);
      if (!asks || seen.status == "Got Information!" || seen.status == "No information available." ||
          seen.status == "Could not connect!" || seen.status == "No answer from user.") {
        break;
      }
      Sleep(20);
    }
    // The two dialogs have different controls, so ids that are absent from this one are passed
    // over.
    for (int id : {IDC_GI_NICK, IDC_GI_NUMBER, IDC_GI_SERVER, IDC_GI_ADDRESS, IDC_GI_GAME, IDC_GI_MAP, IDC_GI_USERS,
                   IDC_GI_ZONE, IDC_GI_PLAYER}) {
      if (GetDlgItem(dialog, id)) seen.fields[id] = testwin::ItemText(dialog, id);
    }
    seen.updateEnabled = IsWindowEnabled(GetDlgItem(dialog, IDC_GI_UPDATE)) != FALSE;
    // Posted, not sent, so the helper does not wait for the handler, which may itself be waiting
    // on a message box.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    // A press that leaves the dialog open (Join without information, once its box is
    // answered) is followed by Exit, so the dialog always ends.
    const auto closeBy = Clock::now() + std::chrono::seconds(10);
    while (IsWindow(dialog)) {
      Sleep(50);
      // While a box titled "KAV" is open the dialog is left alone. Once there is none, or after 10
      // seconds in any case, Exit is posted on each round until the window is gone.
      if (Clock::now() > closeBy || (IsWindow(dialog) && !FindWindowA("#32770", "KAV"))) {
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      }
    }
  });
  rollo::ShowGameInfoDialog(Member(kContact, "Alpha", kPeer), status, host, waitMs);
  helper.join();
  return seen;
}

// Starts each test with contact 9001 in the list, its address pointing at the port where a Peer
// may listen.
class GameInfoDialog : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    DU_AddUser(Member(kContact, "Alpha", kPeer), false);
  }
  // Gives false when the engine holds no answer for the contact.
  bool Stored(GAME_INFO* out) { return rollo::Engine()->GameInfoOf(kContact, out); }
};

TEST_F(GameInfoDialog, AnswersFromTheContactsClient) {
  const auto whole = Answer("Bravo Base", "base1", "baseq2", 3, 16);
  // Only the first 320 bytes make up the record. Each 100-byte text is then all 'Q' and must be
  // ended by the reader, which leaves 99 characters.
  std::vector<uint8_t> longer(16384, 'Q');  // garbage beyond one record, no text ends
  struct Case {
    const char* note;
    std::vector<std::vector<uint8_t>> pieces;
    const char* status;
    bool stored;
  } cases[] = {
      {"whole", {whole}, "Got Information!", true},
      {"in pieces", {{whole.begin(), whole.begin() + 100}, {whole.begin() + 100, whole.end()}}, "Got Information!",
       true},
      {"no answer", {}, "No information available.", false},
      {"short answer", {{whole.begin(), whole.begin() + 200}}, "No information available.", false},
      {"16 KiB of garbage: its first 320 bytes", {longer}, "Got Information!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // A dialog that finds a stored answer does not ask, so without this the later cases would not
    // reach their peer.
    Reattach();  // forgets the stored answer
    DU_AddUser(Member(kContact, "Alpha", kPeer), false);
    Peer peer(c.pieces);
    ASSERT_TRUE(peer.ok());
    Seen seen = RunDialog(600, kQuake2, window_);
    ASSERT_TRUE(seen.shown);
    EXPECT_TRUE(peer.accepted());
    EXPECT_EQ(1345, peer.request());
    EXPECT_EQ(0u, peer.requestPayload());
    EXPECT_EQ(c.status, seen.status);
    EXPECT_TRUE(seen.updateEnabled);
    EXPECT_EQ("Alpha", seen.fields[IDC_GI_NICK]);
    EXPECT_EQ("9001", seen.fields[IDC_GI_NUMBER]);
    GAME_INFO g;
    EXPECT_EQ(c.stored, Stored(&g));
    // c.stored is tested first because the "no answer" case has no pieces, and pieces[0] would be
    // out of range.
    if (c.stored && c.pieces[0].size() == 16384) {
      EXPECT_EQ(std::string(99, 'Q'), seen.fields[IDC_GI_SERVER]);
      EXPECT_EQ(99u, strlen(g.mapName));
    } else if (c.stored) {
      EXPECT_EQ("Bravo Base", seen.fields[IDC_GI_SERVER]);
      EXPECT_EQ("10.0.0.5:27910", seen.fields[IDC_GI_ADDRESS]);
      EXPECT_EQ("baseq2", seen.fields[IDC_GI_GAME]);
      EXPECT_EQ("base1", seen.fields[IDC_GI_MAP]);
      EXPECT_EQ("3/16", seen.fields[IDC_GI_USERS]);
    } else {
      EXPECT_EQ("", seen.fields[IDC_GI_SERVER]);
    }
  }
}

TEST_F(GameInfoDialog, APeerThatStaysSilentIsNotWaitedFor) {
  const auto whole = Answer("Bravo Base", "base1", "baseq2", 3, 16);
  struct Case {
    const char* note;
    std::vector<std::vector<uint8_t>> pieces;
  } cases[] = {
      {"silent, the connection held open", {}},
      {"part of an answer, then silent", {{whole.begin(), whole.begin() + 100}}},
  };
  // No Reattach is needed between these cases, since neither leaves a stored answer, as the last
  // check of the loop confirms.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    Peer peer(c.pieces, Close::kHold);
    ASSERT_TRUE(peer.ok());
    // Its 2500 ms are longer than the 1500 ms the dialog is given below, which leaves time to
    // notice a box raised when the wait ends.
    boxwatch::BoxWatcher none("KAV", "OK", std::chrono::milliseconds(2500));
    Seen seen = RunDialog(600, kQuake2, window_, IDCANCEL, true, 1500);
    EXPECT_EQ("No answer from user.", seen.status);
    EXPECT_TRUE(seen.updateEnabled) << "Update may ask again";
    EXPECT_EQ("", seen.fields[IDC_GI_SERVER]);
    EXPECT_FALSE(none.Wait().found) << "said in the dialog, not in a box";
    GAME_INFO g;
    EXPECT_FALSE(Stored(&g));
  }
}

TEST_F(GameInfoDialog, NobodyAnswersForTheContact) {
  // No Peer is created here, so nothing listens at the contact's address and the connection itself
  // fails.
  Seen seen = RunDialog(600, kQuake2, window_);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ("Could not connect!", seen.status);
  EXPECT_TRUE(seen.updateEnabled);
}

TEST_F(GameInfoDialog, ReopeningShowsTheStoredAnswerWithoutAsking) {
  {
    // The inner scope ends this peer and frees the port before the idle one listens on the same
    // address.
    Peer peer({Answer("Bravo Base", "base1", "baseq2", 3, 16)});
    ASSERT_EQ("Got Information!", RunDialog(600, kQuake2, window_).status);
  }
  Peer idle({});
  // `asks` is false because "Ready." is not one of the final texts; with true the helper would
  // poll until its 20 seconds were over.
  Seen again = RunDialog(600, kQuake2, window_, IDCANCEL, false);
  EXPECT_EQ("Ready.", again.status);
  EXPECT_EQ("Bravo Base", again.fields[IDC_GI_SERVER]);
  EXPECT_EQ("3/16", again.fields[IDC_GI_USERS]);
  EXPECT_FALSE(idle.accepted()) << "no request until Update";
}

TEST_F(GameInfoDialog, JoinHandsTheRecordToTheClient) {
  struct Case {
    uint16_t status;
    const char* caption;
    LPARAM game;
  } cases[] = {{600, kQuake2, 600}, {615, kSubSpace, 615}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    // Emptied for each case so that exactly one join is counted, not the sum of both.
    g_main.joins.clear();
    Reattach();
    DU_AddUser(Member(kContact, "Alpha", kPeer), false);
    Peer peer({Answer("Zone Nine", "base1", "Ace", 3, 16)});
    Seen seen = RunDialog(c.status, c.caption, window_, IDC_GI_JOIN);
    ASSERT_EQ("Got Information!", seen.status);
    // The same record fills differently named controls here: the server name is shown as the zone
    // and the game text as the player.
    if (c.status == 615) {
      EXPECT_EQ("Zone Nine", seen.fields[IDC_GI_ZONE]);
      EXPECT_EQ("Ace", seen.fields[IDC_GI_PLAYER]);
    }
    ASSERT_EQ(1u, g_main.joins.size());
    // The pair holds the record first and the game second, and the game is the same number as the
    // status that chose the dialog.
    EXPECT_EQ(c.game, g_main.joins[0].second);
    EXPECT_STREQ("Zone Nine", g_main.joins[0].first.serverName);
    EXPECT_EQ(27910, g_main.joins[0].first.port);
  }
}

TEST_F(GameInfoDialog, JoinWithoutInformationOnlySaysSo) {
  Peer peer({});
  // Set up before RunDialog, which does not return while the dialog is open. The box has to be
  // answered before the helper's Exit can end the dialog.
  boxwatch::BoxWatcher box("KAV");
  Seen seen = RunDialog(600, kQuake2, window_, IDC_GI_JOIN);
  EXPECT_EQ("No information available.", seen.status);
  EXPECT_EQ("No game information.", box.Wait().text);
  EXPECT_TRUE(g_main.joins.empty());
}

TEST_F(GameInfoDialog, OtherGamesOpenNothing) {
  // Called directly, not through RunDialog, whose helper would search 20 seconds for a window that
  // does not come. The call must return by itself, as nobody here presses Exit.
  rollo::ShowGameInfoDialog(Member(kContact, "Alpha", kPeer), 605, window_);
  EXPECT_EQ(nullptr, FindWindowA("#32770", kQuake2));
}

}  // namespace
