// courier.dll in-process under Wine, against a recording stand-in of the contact list and a
// peer listening on 127.0.0.1:2655: what a compose window sends and shows for each answer,
// the boxes for unknown recipients, and the message window's text, buttons and the one
// return of its event.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "outside/courier/courier.h"
#include "testing/win/fake_rollo_win.h"
#include "common/peer_win.h"
#include "outside/courier/text_cases.h"
#include "outside/panes/panes.h"
#include "proto/keep.h"
#include "proto/mainmsg.h"
#include "proto/wire.h"
#include "testing/member_record.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/controls_win.h"
#include "testing/win/msgwindow_win.h"
#include "testing/win/net_win.h"
#include "testing/win/process_win.h"
#include "testing/win/wait_win.h"

namespace {

constexpr uint32_t kOwnNumber = 777;
// Kept in network byte order, as socket addresses hold it; tests pass these values on unconverted.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);  // 127.0.0.1
const uint32_t kNobodyThere = htonl(0x7f000002);    // 127.0.0.2: nothing listens there

using testrec::Member;
using testwin::Pump;
using testwin::PumpUntil;

// Built during static initialisation, so it exists before the first test opens a socket.
const testwin::Winsock kWinsock;

using testwin::Click;
using testwin::ItemText;
using testwin::OnlyWindowOf;
using testwin::TextOf;
using testwin::WindowsOf;

// IsWindowVisible also looks at the parents, so a control in a hidden dialog counts as not shown.
// So does an id the dialog lacks, because GetDlgItem then gives null.
bool Shown(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }

// --- The recipient's client: port 2655 on loopback -------------------------------------------

struct Received {
  bool accepted = false;
  bool framed = false;
  wire::Frame frame;
  std::string payload;
};

// Serve and Wait go in pairs: Serve starts the one thread that fills got_, and Wait joins it
// before reading got_, which has no lock. A second Serve without a Wait between would assign over
// a joinable std::thread, which ends the process.
class PeerPort {
 public:
  bool Open() {
    listener_.reset(new testwin::Listener(COURIER_PEER_PORT, kLoopback));
    return listener_->ok();
  }
  // Run uses the listener on its own thread, so the port may be closed only after Wait has joined
  // that thread.
  void Close() { listener_.reset(); }

  // Takes one connection on a thread: reads one frame, waits `delayMs`, writes `answer`
  // and closes.
  void Serve(const std::string& answer, DWORD delayMs = 0) {
    // Cleared before the thread starts, so a connection that never comes cannot be mistaken for
    // the one served before.
    got_ = Received{};
    // The answer is captured by value because callers pass temporaries that are gone before the
    // thread sends it.
    thread_ = std::thread([this, answer, delayMs] { Run(answer, delayMs); });
  }
  Received Wait() {
    // After the join the thread's writes to got_ are visible here. A repeated Wait finds nothing
    // to join and returns the same result.
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  void Run(const std::string& answer, DWORD delayMs) {
    // The limit of 20 seconds lets Wait return even when nobody connects; `accepted` and `framed`
    // then both stay false.
    SOCKET c = listener_->Accept(20000);
    if (c == INVALID_SOCKET) return;
    got_.accepted = true;
    uint16_t type = 0;
    std::vector<uint8_t> payload;
    testwin::FrameReader reader(c);
    // A timeout or a broken frame leaves `framed` false, but the answer is still written and the
    // socket closed, so the sender is not left hanging.
    if (reader.Next(&type, &payload, 10000, &got_.frame) == testwin::FrameReader::Got::kFrame) {
      got_.framed = true;
      got_.payload.assign(payload.begin(), payload.end());
    }
    // The sender's patience is what is under test: its answer comes this late.
    Sleep(delayMs);
    // An empty answer sends nothing, and the sender sees the connection close instead. That is the
    // "No answer from" case.
    if (!answer.empty()) send(c, answer.data(), static_cast<int>(answer.size()), 0);
    closesocket(c);
  }

  std::unique_ptr<testwin::Listener> listener_;
  std::thread thread_;
  Received got_;
};

PeerPort g_peer;
bool g_peerOpen = false;

class CourierTest : public ::testing::Test {
 protected:
  // The port is opened once for the whole suite. If another program holds it, g_peerOpen stays
  // false and the tests that need the peer skip instead of failing.
  static void SetUpTestSuite() { g_peerOpen = g_peer.Open(); }
  static void TearDownTestSuite() { g_peer.Close(); }

  void SetUp() override { FakeRollo_Reset(); }

  // A failed ASSERT leaves the test body early with its windows still open. They are destroyed
  // here, or OnlyWindowOf would meet them in the next test.
  void TearDown() override {
    for (const char* cls : {"CourierSend", "CourierShow"}) {
      for (HWND w : WindowsOf(cls)) DestroyWindow(w);
    }
    Pump(50);
  }

  // Types `text` into the compose window, presses Send and waits for the delivery to end.
  std::string SendAndWait(HWND compose, const std::string& text) {
    SetDlgItemTextA(compose, IDC_SEND_TEXT, text.c_str());
    Click(compose, IDOK);
    // The end of a delivery is recognised by the status moving on from "Sending...", so the click
    // must have set that text by the time it returns. The wait has to pump messages because the
    // window lives on this thread.
    PumpUntil([&] { return ItemText(compose, IDC_SEND_STATUS) != "Sending..."; }, 40000);
    return ItemText(compose, IDC_SEND_STATUS);
  }
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, and that
// has to be the test body.
#define NEED_PEER_PORT() \
  if (!g_peerOpen) GTEST_SKIP() << "127.0.0.1:2655 is taken by another program"

// The 24 characters of "Gone fishing\tback at six" become 250 bytes with 226 zeros behind them,
// the size that means an away text.
std::string Padded(const std::string& text, size_t size) {
  std::string s = text;
  s.resize(size, '\0');
  return s;
}

// --- Compose window -------------------------------------------------------------------------

TEST_F(CourierTest, ComposeWindowNamesTheRecipient) {
  DM_Send(Member(5151, "Fred", kLoopback), 300, kOwnNumber, nullptr);
  HWND w = OnlyWindowOf("CourierSend");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(TextOf(w), "Message to Fred");
  EXPECT_EQ(ItemText(w, IDC_SEND_TO), "Fred (KAV# 5151)");
  EXPECT_TRUE(Shown(w, IDC_SEND_TO));
  EXPECT_FALSE(Shown(w, IDC_SEND_NUMBER));
  EXPECT_EQ(GetWindow(w, GW_OWNER), nullptr);
  EXPECT_NE(SendMessageA(w, WM_GETICON, ICON_SMALL, 0), 0) << "the message icon";
  // This limit holds back typing only; LongestMessageGoesInOneFrame covers text that gets past it.
  EXPECT_EQ(SendMessageA(GetDlgItem(w, IDC_SEND_TEXT), EM_GETLIMITTEXT, 0, 0), COURIER_MAX_TEXT);
}

// Each answer of the recipient's client, and what the window then says.
struct AnswerCase {
  const char* name;
  std::string answer;
  std::string status;
};

TEST_F(CourierTest, SendsTheMessageAndShowsTheAnswer) {
  NEED_PEER_PORT();
  // The peer's answer is judged by its size: 250 bytes are an away text, one byte is an
  // acknowledgement, and anything else counts as no answer. In the second case all 250 bytes are
  // letters, of which 249 are shown, and the tab in the first is shown as a space.
  const AnswerCase cases[] = {
      {"away text", Padded("Gone fishing\tback at six", 250), "Away: Gone fishing back at six"},
      {"away text without a terminator", std::string(250, 'z'), "Away: " + std::string(249, 'z')},
      {"acknowledgement", std::string(1, '\0'), "Message delivered."},
      {"closed without an answer", "", "No answer from Fred."},
      {"an answer of another size", "abc", "No answer from Fred."},
  };
  const std::string message = "Hi Fred\r\nsecond line";
  for (const AnswerCase& c : cases) {
    FakeRollo_Reset();
    DM_Send(Member(5151, "Fred", kLoopback), 300, kOwnNumber, nullptr);
    HWND w = OnlyWindowOf("CourierSend");
    ASSERT_NE(w, nullptr) << c.name;

    // The peer is set to serve before Send is pressed, since SendAndWait does not return until the
    // delivery is over.
    g_peer.Serve(c.answer);
    EXPECT_EQ(SendAndWait(w, message), c.status) << c.name;
    const Received got = g_peer.Wait();

    ASSERT_TRUE(got.framed) << c.name;
    EXPECT_EQ(got.frame.type, 1060) << c.name;
    EXPECT_TRUE(got.frame.extended) << c.name;
    // extra1 carries the sender's own KAV#, not the recipient's.
    EXPECT_EQ(got.frame.extra1, static_cast<int32_t>(kOwnNumber)) << c.name;
    EXPECT_EQ(got.frame.extra2, 0) << c.name;
    // The message has 20 characters, so 21 bytes travel, and the log below is given the same
    // length of 21.
    EXPECT_EQ(got.payload, message + '\0') << c.name << ": the text with its terminating zero";

    FAKE_LOG_CALL log = {};
    // One log entry is expected in every case, also where the peer gave no answer: what counts is
    // that the message went out, not what came back.
    ASSERT_EQ(FakeRollo_Logs(&log), 1) << c.name;
    EXPECT_EQ(log.number, 5151u) << c.name;
    EXPECT_TRUE(log.outgoing) << c.name;
    EXPECT_EQ(log.length, static_cast<int>(message.size() + 1)) << c.name;
    EXPECT_EQ(std::string(log.text), message) << c.name;

    EXPECT_EQ(ItemText(w, IDC_SEND_TEXT), "") << c.name << ": ready for the next message";
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, IDOK))) << c.name;
    // Tether reaches this peer in clear (the server vouched no key), and the window says so.
    EXPECT_EQ(ItemText(w, IDC_SEND_MARK), kPeerMarkClear) << c.name;
    // The next case opens a window of the same class, and OnlyWindowOf needs it to be the only
    // one.
    DestroyWindow(w);
  }
}

TEST_F(CourierTest, LongestMessageGoesInOneFrame) {
  NEED_PEER_PORT();
  DM_Send(Member(5151, "Fred", kLoopback), 300, kOwnNumber, nullptr);
  HWND w = OnlyWindowOf("CourierSend");
  ASSERT_NE(w, nullptr);
  g_peer.Serve(std::string(1, '\0'));
  // Set through the window text, which the edit's limit does not stop: the send cuts it.
  EXPECT_EQ(SendAndWait(w, std::string(COURIER_MAX_TEXT + 50, 'm')), "Message delivered.");
  const Received got = g_peer.Wait();
  ASSERT_TRUE(got.framed);
  // With the limit at 2000, the 2050 characters set above go out as 2001 bytes: the first 2000 and
  // the terminating zero.
  EXPECT_EQ(got.payload, std::string(COURIER_MAX_TEXT, 'm') + '\0');
}

TEST_F(CourierTest, AddressComesFromTheContactListWhenTheRecordHasNone) {
  NEED_PEER_PORT();
  // The record passed to DM_Send has address 0, so the loopback address can come only from the
  // contact list; a delivered message proves that it was asked.
  FakeRollo_SetAddress(6262, kLoopback);
  DM_Send(Member(6262, "Wilma", 0), 300, kOwnNumber, nullptr);
  HWND w = OnlyWindowOf("CourierSend");
  ASSERT_NE(w, nullptr);
  g_peer.Serve(std::string(1, '\0'));
  EXPECT_EQ(SendAndWait(w, "hello"), "Message delivered.");
  EXPECT_TRUE(g_peer.Wait().framed);
}

TEST_F(CourierTest, NoRecipientLetsTheMemberTypeTheNumber) {
  NEED_PEER_PORT();
  // An all-zero record is what makes the window ask for a number.
  DM_Send(USER_INFO_STRUCT{}, 100, kOwnNumber, nullptr);
  HWND w = OnlyWindowOf("CourierSend");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(TextOf(w), "New Message");
  EXPECT_EQ(ItemText(w, IDC_SEND_LABEL), "KAV#:");
  EXPECT_TRUE(Shown(w, IDC_SEND_NUMBER));
  EXPECT_FALSE(Shown(w, IDC_SEND_TO));

  SetDlgItemTextA(w, IDC_SEND_TEXT, "who is this?");
  // Nothing typed, no digits, and zero, which is a number in form but names no member.
  for (const char* typed : {"", "abc", "0"}) {
    SetDlgItemTextA(w, IDC_SEND_NUMBER, typed);
    // The watcher has to be in place before the click, because a message box is modal and keeps
    // the click from returning until it is dismissed.
    boxwatch::BoxWatcher watch("KAV");
    Click(w, IDOK);
    const boxwatch::Box box = watch.Wait();
    EXPECT_TRUE(box.found) << '"' << typed << '"';
    EXPECT_EQ(box.text, "Please enter the member's KAV#.") << '"' << typed << '"';
  }

  // The typed number brings no address of its own, so the contact list must hold one before Send
  // is pressed.
  FakeRollo_SetAddress(4242, kLoopback);
  SetDlgItemTextA(w, IDC_SEND_NUMBER, "4242");
  g_peer.Serve(std::string(1, '\0'));
  EXPECT_EQ(SendAndWait(w, "who is this?"), "Message delivered.");
  const Received got = g_peer.Wait();
  ASSERT_TRUE(got.framed);
  EXPECT_EQ(got.frame.extra1, static_cast<int32_t>(kOwnNumber));
  FAKE_LOG_CALL log = {};
  ASSERT_EQ(FakeRollo_Logs(&log), 1);
  // The log names the number that was typed, not the 0 of the record the window was opened with.
  EXPECT_EQ(log.number, 4242u);
}

TEST_F(CourierTest, RecipientWithoutAddressIsNotOnline) {
  struct Case {
    const char* name;
    USER_INFO_STRUCT to;
    const char* typed;
  };
  // Both cases end without an address by different ways: the first record has none and the contact
  // list has none for 88, and 31337 was never given one.
  const Case cases[] = {
      {"listed without an address", Member(88, "Ghost", 0), nullptr},
      {"typed number that is not listed", USER_INFO_STRUCT{}, "31337"},
  };
  for (const Case& c : cases) {
    // No host window is passed, so there is no server connection to have the message kept over,
    // and the box is shown instead.
    DM_Send(c.to, 100, kOwnNumber, nullptr);
    HWND w = OnlyWindowOf("CourierSend");
    ASSERT_NE(w, nullptr) << c.name;
    if (c.typed) SetDlgItemTextA(w, IDC_SEND_NUMBER, c.typed);
    SetDlgItemTextA(w, IDC_SEND_TEXT, "anyone?");
    boxwatch::BoxWatcher watch("KAV");
    Click(w, IDOK);
    const boxwatch::Box box = watch.Wait();
    EXPECT_TRUE(box.found) << c.name;
    EXPECT_EQ(box.text, "That member is not online.") << c.name;
    // Pumping first gives a window that closes itself by a posted message the time to do so, so
    // the check below would notice.
    Pump(50);
    EXPECT_TRUE(IsWindowVisible(w)) << c.name << ": the window stays";
    EXPECT_EQ(ItemText(w, IDC_SEND_TEXT), "anyone?") << c.name;
    EXPECT_EQ(FakeRollo_Logs(nullptr), 0) << c.name;
    DestroyWindow(w);
  }
}

TEST_F(CourierTest, UnreachableRecipientKeepsTheText) {
  NEED_PEER_PORT();  // holding 127.0.0.1:2655 means no program listens on every loopback address
  DM_Send(Member(5151, "Fred", kNobodyThere), 300, kOwnNumber, nullptr);
  HWND w = OnlyWindowOf("CourierSend");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(SendAndWait(w, "are you there"), "Fred could not be reached.");
  EXPECT_EQ(ItemText(w, IDC_SEND_MARK), "") << "no connection, nothing to mark";
  EXPECT_EQ(ItemText(w, IDC_SEND_TEXT), "are you there");
  // A failed connection logs nothing, unlike a peer that took the message and gave no answer.
  EXPECT_EQ(FakeRollo_Logs(nullptr), 0);
  // Send must be enabled again, or the text left in the window could not be tried a second time.
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, IDOK)));
}

TEST_F(CourierTest, EmptyMessageIsNotSent) {
  // This needs no peer port: the refusal comes before any connection is tried, and the status is
  // read straight after the click without pumping.
  DM_Send(Member(5151, "Fred", kNobodyThere), 300, kOwnNumber, nullptr);
  HWND w = OnlyWindowOf("CourierSend");
  ASSERT_NE(w, nullptr);
  Click(w, IDOK);
  EXPECT_EQ(ItemText(w, IDC_SEND_STATUS), "Write a message first.");
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, IDOK)));
}

TEST_F(CourierTest, CancelDuringDeliveryStillLogsTheMessage) {
  NEED_PEER_PORT();
  DM_Send(Member(5151, "Fred", kLoopback), 300, kOwnNumber, nullptr);
  HWND w = OnlyWindowOf("CourierSend");
  ASSERT_NE(w, nullptr);
  // The answer is held back for 1.5 seconds so that Cancel is pressed while the delivery is still
  // running.
  g_peer.Serve(std::string(1, '\0'), 1500);
  SetDlgItemTextA(w, IDC_SEND_TEXT, "bye");
  Click(w, IDOK);
  Click(w, IDCANCEL);
  // Cancel only hides the window while a delivery runs. It has to live on to take the result and
  // log the message, and it goes away after that.
  EXPECT_TRUE(IsWindow(w));
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(w); }, 30000)) << "gone once the delivery ended";
  EXPECT_TRUE(g_peer.Wait().framed);
  FAKE_LOG_CALL log = {};
  ASSERT_EQ(FakeRollo_Logs(&log), 1);
  EXPECT_EQ(std::string(log.text), "bye");
}

// --- Messages the server keeps -------------------------------------------------------------

// The client's main window as courier sees it: it lends the signed-in server connection, whose
// other end the test reads as the server.
class ServerLink {
 public:
  ServerLink() {
    host_.answer = [this](UINT msg, WPARAM, LPARAM, LRESULT* out) {
      // This one query is answered, with courier's end of the socket pair. The test keeps the
      // other end and reads it as the server would.
      if (msg != MM_GETSERVERSOCKET) return false;
      *out = static_cast<LRESULT>(link_.ours);
      return true;
    };
  }
  bool ok() const { return link_.ok(); }
  HWND host() const { return host_.hwnd(); }

  // The next 1400 the server gets; false when none comes.
  bool Request(proto::KeepRequest* out) {
    // The read blocks this thread for up to 10 seconds without pumping messages, so courier must
    // be able to write its request without further help from the message loop.
    testwin::FrameReader reader(link_.peer);
    uint16_t type = 0;
    std::vector<uint8_t> payload;
    if (reader.Next(&type, &payload, 10000) != testwin::FrameReader::Got::kFrame) return false;
    // A frame of another type is not skipped: it makes the result false, as does a payload that
    // cannot be read as a request.
    return type == PK_KEEP_MESSAGE && proto::ReadKeepRequest(payload.data(), payload.size(), out);
  }

 private:
  // Declared before host_ and so destroyed after it: the window that hands out the socket is gone
  // before the socket pair is.
  testwin::Pair link_;
  testwin::MessageWindow host_;
};

// The server's answer, handed over as the client's session does.
void Answer(uint32_t ticket, uint32_t recipient, uint8_t result) {
  const KEEP_ANSWER_STRUCT a{ticket, recipient, result};
  // Called on the thread that owns the windows, as DM_Kept requires.
  DM_Kept(&a, static_cast<int>(sizeof(a)));
}

TEST_F(CourierTest, AMemberOutOfReachGetsTheMessageKeptByTheServer) {
  NEED_PEER_PORT();  // so that nothing answers on 127.0.0.2:2655
  struct Case {
    const char* name;
    USER_INFO_STRUCT to;
    uint8_t result;
    std::string status;
  };
  // The first member has an address, so the connection must fail before the server is asked. The
  // others have none and go to the server directly. Each refusal has a text of its own.
  const Case cases[] = {
      {"unreachable, kept", Member(5151, "Fred", kNobodyThere), kKeepStored,
       "Stored; Fred will get it when they sign in."},
      {"offline, kept", Member(88, "Ghost", 0), kKeepStored, "Stored; Ghost will get it when they sign in."},
      {"too many from this member", Member(88, "Ghost", 0), kKeepTooManyFromYou,
       "Not stored: Ghost already has as many of your messages waiting as the server keeps."},
      {"too many for the recipient", Member(88, "Ghost", 0), kKeepRecipientFull,
       "Not stored: Ghost has too many messages waiting already."},
      {"no such member", Member(88, "Ghost", 0), kKeepNoSuchMember, "Not stored: there is no member with KAV# 88."},
      {"too long", Member(88, "Ghost", 0), kKeepTooLong,
       "Not stored: the message is too long to be kept. Shorten it and send it again."},
      {"not stored", Member(88, "Ghost", 0), kKeepFailed,
       "Not stored: the server could not keep the message. Try again later."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRollo_Reset();
    // Every case gets a fresh connection, so a request left over from one case cannot be read in
    // the next.
    ServerLink server;
    ASSERT_TRUE(server.ok());
    DM_Send(c.to, 100, kOwnNumber, server.host());
    HWND w = OnlyWindowOf("CourierSend");
    ASSERT_NE(w, nullptr);
    SetDlgItemTextA(w, IDC_SEND_TEXT, "see you at eight");
    Click(w, IDOK);
    proto::KeepRequest request;
    // The failed connection of the first case is reported through the message loop, so the loop
    // has to run until the window has turned to the server. Request blocks without pumping and
    // could not bring that about.
    PumpUntil([&] { return ItemText(w, IDC_SEND_STATUS) == "Storing..."; }, 40000);
    ASSERT_TRUE(server.Request(&request));
    EXPECT_EQ(request.recipient, c.to.number);
    EXPECT_EQ(request.text, "see you at eight");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, IDOK))) << "one request at a time";

    // The answer must repeat the request's ticket, which is why the request is read first. It
    // takes effect inside the call, so the status is checked without pumping.
    Answer(request.ticket, c.to.number, c.result);
    EXPECT_EQ(ItemText(w, IDC_SEND_STATUS), c.status);
    // Only a stored message empties the edit and is logged. After a refusal the text stays and
    // nothing is logged, because the message reached nobody.
    const bool stored = c.result == kKeepStored;
    EXPECT_EQ(ItemText(w, IDC_SEND_TEXT), stored ? "" : "see you at eight") << "kept to try again";
    FAKE_LOG_CALL log = {};
    EXPECT_EQ(FakeRollo_Logs(&log), stored ? 1 : 0);
    if (stored) {
      EXPECT_EQ(std::string(log.text), "see you at eight");
    }
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, IDOK)));
    DestroyWindow(w);
  }
}

TEST_F(CourierTest, OnlyTheAnswerToItsOwnRequestMovesAWindow) {
  ServerLink server;
  ASSERT_TRUE(server.ok());
  DM_Send(Member(88, "Ghost", 0), 100, kOwnNumber, server.host());
  HWND w = OnlyWindowOf("CourierSend");
  ASSERT_NE(w, nullptr);
  SetDlgItemTextA(w, IDC_SEND_TEXT, "hello?");
  Click(w, IDOK);
  proto::KeepRequest request;
  // Without an address the request goes out during the click itself, so it can be read here
  // without pumping first.
  ASSERT_TRUE(server.Request(&request));
  // Ticket and recipient must both match: the first answer has the wrong ticket, the second the
  // right ticket with member 89 in place of 88.
  Answer(request.ticket + 1, 88, kKeepStored);
  Answer(request.ticket, 89, kKeepStored);
  // Eight bytes are used up by ticket and recipient and leave no room for the result. This record
  // and the null one after it must be dropped by their length and pointer.
  uint8_t shortAnswer[8] = {};
  std::memcpy(shortAnswer, &request.ticket, 4);
  DM_Kept(shortAnswer, sizeof(shortAnswer));
  DM_Kept(nullptr, 9);
  EXPECT_EQ(ItemText(w, IDC_SEND_STATUS), "Storing...");
  // The server never answers (one that predates kept messages): the wait ends.
  SendMessageA(w, WM_TIMER, 1, 0);
  EXPECT_EQ(ItemText(w, IDC_SEND_STATUS), "Ghost could not be reached.");
  EXPECT_EQ(ItemText(w, IDC_SEND_TEXT), "hello?");
  // Ticket and recipient are right this time, but the window has given the request up, so the
  // answer must neither change the status nor log the message.
  Answer(request.ticket, 88, kKeepStored);
  EXPECT_EQ(ItemText(w, IDC_SEND_STATUS), "Ghost could not be reached.") << "too late";
  EXPECT_EQ(FakeRollo_Logs(nullptr), 0);
}

// --- Message window -------------------------------------------------------------------------

// An event record whose held bytes end right before a page the process may not read, so any
// read past them is an access violation.
class GuardedRecord {
 public:
  GuardedRecord(uint16_t type, uint16_t length, uint32_t sender, uint64_t time, const std::string& payload) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    page_ = si.dwPageSize;
    // Two pages are taken and the second is made unreadable below; the record is then pushed up
    // against the border between them.
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old);
    // With 4096-byte pages and a 3-byte payload the record starts at offset 4077 and its last byte
    // is at 4095, the last readable one. Header and payload together must fit in one page.
    record_ = base_ + page_ - (16 + payload.size());
    EVENT_PACKET_STRUCT h = {};
    h.type = type;
    // The claimed length is independent of payload.size(); a reader that trusts it beyond the held
    // bytes runs into the guarded page.
    h.length = length;
    h.sender = sender;
    h.time = time;
    // Copied bytewise, because the start depends on the payload's size and may be unaligned for
    // the struct.
    memcpy(record_, &h, sizeof h);
    memcpy(record_ + 16, payload.data(), payload.size());
  }
  // MEM_RELEASE wants the base address and a size of 0, and frees both pages. The message windows
  // point into the record, so it has to outlive them.
  ~GuardedRecord() { VirtualFree(base_, 0, MEM_RELEASE); }
  void* get() const { return record_; }

 private:
  size_t page_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* record_ = nullptr;
};

constexpr uint64_t kSentAt = 132000000000000000ull;  // a FILETIME in 2019

// The event and packet pointers are stored as they are, so what they point to must stay alive.
// `secured` stays 0, which shows as not encrypted; a test that wants another value sets it
// afterwards.
GOT_MSG_INFO_STRUCT InfoFor(const USER_INFO_STRUCT& sender, void* event, void* packet) {
  GOT_MSG_INFO_STRUCT info = {};
  info.event = event;
  info.sender = sender;
  info.status = 300;
  info.ownNumber = kOwnNumber;
  info.packet = packet;
  return info;
}

TEST_F(CourierTest, MessageWindowShowsSenderTimeAndText) {
  for (const TextCase& c : kTextCases) {
    FakeRollo_Reset();
    GuardedRecord record(1060, c.length, 5151, kSentAt, c.payload);
    int token = 0;
    GOT_MSG_INFO_STRUCT info = InfoFor(Member(5151, "Fred", kLoopback), &token, record.get());
    DM_Show(&info, &token);
    HWND w = OnlyWindowOf("CourierShow");
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(TextOf(w), "Message from Fred") << c.name;
    EXPECT_EQ(ItemText(w, IDC_SHOW_FROM), "Fred (KAV# 5151)") << c.name;
    EXPECT_EQ(ItemText(w, IDC_SHOW_TEXT), c.shown) << c.name;
    EXPECT_TRUE(Shown(w, IDC_SHOW_REPLY)) << c.name;
    char when[100] = {};
    // A FILETIME is two 32-bit halves, low half first.
    FILETIME ft = {static_cast<DWORD>(kSentAt), static_cast<DWORD>(kSentAt >> 32)};
    // The expected text is made at run time, so the test does not depend on the time zone or the
    // date format of the machine.
    DW_FormatFT(ft, when);
    EXPECT_EQ(ItemText(w, IDC_SHOW_TIME), when) << c.name;
    EXPECT_EQ(FakeRollo_Kills(), 0) << c.name << ": the event lives while the window does";
    DestroyWindow(w);
    EXPECT_EQ(FakeRollo_KillCount(&token), 1) << c.name;
  }
}

TEST_F(CourierTest, MessageWindowMarksWhetherItCameEncrypted) {
  // The value 2 is there to show that exactly 1 means encrypted; a plain test for nonzero would
  // mark it wrongly.
  const struct Case {
    uint16_t secured;  // as the contact list hands it over from the event's connection
    const char* mark;
  } cases[] = {{0, kPeerMarkClear}, {1, kPeerMarkEncrypted}, {2, kPeerMarkClear}};
  for (const Case& c : cases) {
    // The explicit count keeps the zero after "hi"; without it the string would end before it and
    // the record would hold two bytes.
    GuardedRecord record(1060, 3, 5151, kSentAt, std::string("hi\0", 3));
    int token = 0;
    GOT_MSG_INFO_STRUCT info = InfoFor(Member(5151, "Fred", kLoopback), &token, record.get());
    info.secured = c.secured;
    DM_Show(&info, &token);
    HWND w = OnlyWindowOf("CourierShow");
    ASSERT_NE(w, nullptr) << c.secured;
    EXPECT_EQ(ItemText(w, IDC_SHOW_MARK), c.mark) << c.secured;
    EXPECT_TRUE(Shown(w, IDC_SHOW_MARK)) << c.secured;
    // The window goes before the record, which is freed at the end of each round.
    DestroyWindow(w);
  }
}

TEST_F(CourierTest, EveryWayOfClosingReturnsTheEventOnce) {
  struct Case {
    const char* name;
    std::function<void(HWND)> close;
  };
  // The last way skips the window's own closing code altogether, so the event has to be returned
  // when the window is destroyed and not just when a button is pressed.
  const Case cases[] = {
      {"Close button", [](HWND w) { Click(w, IDOK); }},
      {"Esc", [](HWND w) { Click(w, IDCANCEL); }},
      {"close box", [](HWND w) { SendMessageA(w, WM_CLOSE, 0, 0); }},
      {"destroyed directly", [](HWND w) { DestroyWindow(w); }},
  };
  for (const Case& c : cases) {
    FakeRollo_Reset();
    GuardedRecord record(1060, 3, 5151, kSentAt, Bytes("hi\0", 3));
    int token = 0;
    GOT_MSG_INFO_STRUCT info = InfoFor(Member(5151, "Fred", kLoopback), &token, record.get());
    DM_Show(&info, &token);
    HWND w = OnlyWindowOf("CourierShow");
    ASSERT_NE(w, nullptr) << c.name;
    c.close(w);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(w); }, 5000)) << c.name;
    // The extra pumping gives a second, late return of the event time to show up in the counts.
    Pump(50);
    EXPECT_EQ(FakeRollo_KillCount(&token), 1) << c.name;
    // The total is checked as well as the count for this token, so a return under some other
    // pointer would be noticed.
    EXPECT_EQ(FakeRollo_Kills(), 1) << c.name;
  }
}

TEST_F(CourierTest, SeveralWindowsEachReturnTheirOwnEvent) {
  GuardedRecord first(1060, 6, 5151, kSentAt, Bytes("first\0", 6));
  GuardedRecord second(1060, 7, 6262, kSentAt, Bytes("second\0", 7));
  int a = 0, b = 0;
  GOT_MSG_INFO_STRUCT infoA = InfoFor(Member(5151, "Fred", kLoopback), &a, first.get());
  GOT_MSG_INFO_STRUCT infoB = InfoFor(Member(6262, "Wilma", kLoopback), &b, second.get());
  DM_Show(&infoA, &a);
  DM_Show(&infoB, &b);
  std::vector<HWND> shown = WindowsOf("CourierShow");
  ASSERT_EQ(shown.size(), 2u);
  // The order in which the two windows are listed is not relied on, so the right one is picked by
  // its caption.
  HWND fromWilma = TextOf(shown[0]) == "Message from Wilma" ? shown[0] : shown[1];
  EXPECT_EQ(ItemText(fromWilma, IDC_SHOW_TEXT), "second");
  Click(fromWilma, IDOK);
  PumpUntil([&] { return !IsWindow(fromWilma); }, 5000);
  EXPECT_EQ(FakeRollo_KillCount(&b), 1);
  // Closing one window must leave the other's event alone, since that window still reads from its
  // record.
  EXPECT_EQ(FakeRollo_KillCount(&a), 0);
  EXPECT_EQ(WindowsOf("CourierShow").size(), 1u);
}

TEST_F(CourierTest, SystemMessageHasNoReply) {
  // The 20 characters and their terminating zero make the length 21.
  GuardedRecord record(1340, 21, 1, kSentAt, Bytes("Server restarts soon\0", 21));
  int token = 0;
  GOT_MSG_INFO_STRUCT info = InfoFor(Member(1, "KAV", 0), &token, record.get());
  DM_Show(&info, &token);
  HWND w = OnlyWindowOf("CourierShow");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(TextOf(w), "System Message");
  EXPECT_EQ(ItemText(w, IDC_SHOW_TEXT), "Server restarts soon");
  EXPECT_FALSE(Shown(w, IDC_SHOW_REPLY));
  // The click is sent although the button is hidden: hiding alone is not enough, the window must
  // refuse the command too.
  Click(w, IDC_SHOW_REPLY);
  EXPECT_TRUE(WindowsOf("CourierSend").empty());
}

TEST_F(CourierTest, ServerMessagesNameTheServerAndHaveNoReply) {
  // Type 1060 would normally offer a reply. Here the sender's number is 0, so there is nobody to
  // write to, whichever type the event has.
  for (const uint16_t type : {uint16_t{1060}, uint16_t{1340}}) {
    GuardedRecord record(type, 6, 0, kSentAt, Bytes("hello\0", 6));
    int token = 0;
    GOT_MSG_INFO_STRUCT info = InfoFor(Member(0, "KAV Server", 0), &token, record.get());
    DM_Show(&info, &token);
    HWND w = OnlyWindowOf("CourierShow");
    ASSERT_NE(w, nullptr) << type;
    // A sender numbered 0 is shown by name alone, without a "(KAV# 0)" behind it.
    EXPECT_EQ(ItemText(w, IDC_SHOW_FROM), "KAV Server") << type;
    EXPECT_FALSE(Shown(w, IDC_SHOW_REPLY)) << type;
    Click(w, IDC_SHOW_REPLY);
    EXPECT_TRUE(WindowsOf("CourierSend").empty()) << type;
    DestroyWindow(w);
  }
}

TEST_F(CourierTest, ReplyWritesToTheSenderAsTheMember) {
  NEED_PEER_PORT();
  GuardedRecord record(1060, 4, 5151, kSentAt, Bytes("yo?\0", 4));
  int token = 0;
  GOT_MSG_INFO_STRUCT info = InfoFor(Member(5151, "Fred", kLoopback), &token, record.get());
  // Different from kOwnNumber on purpose of the check below: the reply must take its sender number
  // from the event's info, so the frame has to carry 31 and not 777.
  info.ownNumber = 31;
  DM_Show(&info, &token);
  HWND shown = OnlyWindowOf("CourierShow");
  ASSERT_NE(shown, nullptr);
  Click(shown, IDC_SHOW_REPLY);
  HWND reply = OnlyWindowOf("CourierSend");
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(TextOf(reply), "Message to Fred");
  EXPECT_TRUE(IsWindow(shown)) << "the message stays open";

  g_peer.Serve(std::string(1, '\0'));
  EXPECT_EQ(SendAndWait(reply, "yes"), "Message delivered.");
  const Received got = g_peer.Wait();
  ASSERT_TRUE(got.framed);
  EXPECT_EQ(got.frame.extra1, 31);
  // Replying does not use up the event; it is returned when the message window itself goes.
  EXPECT_EQ(FakeRollo_Kills(), 0);
}

TEST_F(CourierTest, NothingToShowStillReturnsTheEvent) {
  int token = 0;
  // DM_Show owns the event from the call on, even when there is no info to show. With no window to
  // return it later, it must be returned before the call ends.
  DM_Show(nullptr, &token);
  EXPECT_EQ(FakeRollo_KillCount(&token), 1);
  EXPECT_TRUE(WindowsOf("CourierShow").empty());
}

}  // namespace
