// parlo's windows in-process under Wine, against a peer on a loopback socket pair the test
// holds itself: the invitation both ways (accept, decline, offline, socket error), the
// keyboard filter, the chat window's keys, away/back and the other side's close, pasting,
// plain-text display and the limits on floods. DU_KillEvent and the peer port are replaced
// through parlo::TestHooks, so no other test or program's port 2655 is needed.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <richedit.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/connection_win.h"
#include "common/peer_win.h"
#include "outside/panes/panes.h"
#include "proto/bytes.h"
#include "proto/wire.h"
#include "talk/chatcore.h"
#include "talk/chatkeys_win.h"
#include "talk/parlo.h"
#include "talk/parlo_win.h"
#include "testing/member_record.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/controls_win.h"
#include "testing/win/net_win.h"
#include "testing/win/process_win.h"
#include "testing/win/wait_win.h"

namespace {

// In network byte order, the form in which a member record carries its address.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);
constexpr uint32_t kOwnNumber = 777;

std::map<void*, int> g_kills;
// Stands in for DU_KillEvent. It counts by pointer value and does not follow the pointer, which is
// why the tests can use made-up events such as 0x1001.
void RecordKill(void* event) { ++g_kills[event]; }

using testrec::Member;
const testwin::Winsock g_winsock;

// The windows under test live on this thread, so a wait has to keep dispatching messages or they
// would stand still. The result tells whether the condition came true within the limit.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000) {
  return testwin::PumpUntil(done, timeoutMs);
}
using testwin::Click;
using testwin::ItemText;
using testwin::Key;
using testwin::OnlyWindowOf;
using testwin::TextOf;
using testwin::WaitWindowOf;
using testwin::WindowsOf;

// --- The other member's end of the connection ------------------------------------------------

using testwin::SendFrame;

// The next frame from the other member, this thread's windows running meanwhile; false on
// timeout or close.
bool Next(const testwin::Socket& peer, wire::Frame* frame, std::string* payload, DWORD timeoutMs = 10000) {
  uint16_t type = 0;
  std::vector<uint8_t> bytes;
  // The reader pumps while it waits, because the window that is to send the frame runs on this
  // same thread. A blocking read would keep the frame from being sent.
  testwin::FrameReader reader(peer.get(), testwin::Waiting::kPumping);
  if (reader.Next(&type, &bytes, timeoutMs, frame) != testwin::FrameReader::Got::kFrame) return false;
  payload->assign(bytes.begin(), bytes.end());
  return true;
}

// True when the other end closed (after any frames still to read).
bool Ended(const testwin::Socket& peer, DWORD timeoutMs = 10000) {
  uint16_t type = 0;
  std::vector<uint8_t> bytes;
  testwin::FrameReader reader(peer.get(), testwin::Waiting::kPumping);
  testwin::FrameReader::Got got;
  // Frames still in the stream, such as a refusal sent just before the close, are read and thrown
  // away. A timeout ends the loop too, but gives false, so an open and silent connection does not
  // pass for a closed one.
  while ((got = reader.Next(&type, &bytes, timeoutMs)) == testwin::FrameReader::Got::kFrame) {
  }
  return got == testwin::FrameReader::Got::kClosed;
}

// Builds the payload with the library's own KeyPayload, so expected and sent bytes have the form
// the chat window uses. The result is cut to the length KeyPayload returns.
std::string KeyBytes(int32_t count, const std::string& text) {
  uint8_t out[talk::kLargestPayload];
  const size_t n = talk::KeyPayload(count, text.data(), text.size(), out, sizeof out);
  return std::string(reinterpret_cast<const char*>(out), n);
}

// An invitation record as the event queue keeps it.
std::vector<uint8_t> InviteRecord(uint32_t sender, uint64_t time, const std::string& subject) {
  // A 16-byte header comes first: type at 0, text length at 2, sender at 4, time at 8,
  // little-endian. The subject follows, and the zero fill supplies its closing NUL. For "hi" that
  // makes 19 bytes with a length field of 3.
  std::vector<uint8_t> r(16 + subject.size() + 1, 0);
  const uint16_t length = static_cast<uint16_t>(subject.size() + 1);
  proto::PutLE(&r[0], PK_CHAT_INVITE, 2);
  proto::PutLE(&r[2], length, 2);
  proto::PutLE(&r[4], sender, 4);
  proto::PutLE(&r[8], time, 8);
  memcpy(&r[16], subject.data(), subject.size());
  return r;
}

// Plays the other member for windows that run in the test's own process. Invite, ShowInvite and
// OpenChat each bring up one kind of window and hand back its handle, with the far end of its
// connection in `peer`; a null handle means a step on the way failed.
class ParloTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DW_Init();
    // The hook is set before any window exists, so no made-up event pointer can reach the real
    // DU_KillEvent.
    parlo::TestHooks().killEvent = RecordKill;
    // In the DLL the entry point makes this call. Here the test makes it, since without the
    // registered classes no dialog could open.
    ASSERT_TRUE(parlo::Attach());
  }

  void SetUp() override {
    g_kills.clear();
    // Set afresh for each test, because some tests change the hooks: one points the port at a
    // closed one, another sets a reply timeout of 1000. Calls to a member reach this fixture's
    // listener.
    parlo::TestHooks().peerPort = listener_.port();
    parlo::TestHooks().replyTimeoutMs = 0;
  }
  void TearDown() override {
    // A test that fails half-way may leave windows open, and they would disturb the next test's
    // search by class name.
    for (const char* cls : {"KAVSendChat", "KAVGotChat", "KAVChat"})
      for (HWND w : WindowsOf(cls)) DestroyWindow(w);
    // The condition stays false, so this just runs the message loop for 30 ms and lets what the
    // destroyed windows left in the queue drain.
    PumpUntil([] { return false; }, 30);
  }

  // Invites Bravo, types `subject`, presses Invite and takes the connection as Bravo's client.
  // The connection a dialog under test opens to the member's port, taken as the member's client.
  bool AcceptCall(testwin::Socket* peer) {
    // Accepting pumps messages as well: the dialog that is connecting needs this thread to get on
    // with its call.
    peer->Reset(listener_.Accept(10000, testwin::Waiting::kPumping));
    return peer->get() != INVALID_SOCKET;
  }

  // Goes through the dialog as a user would and returns once the invitation has been read from the
  // wire. The next frame a test reads from `peer` is therefore something sent after it. `sent`
  // receives the payload with its closing NUL.
  HWND Invite(const std::string& subject, testwin::Socket* peer, std::string* sent = nullptr) {
    DC_SendInvite(Member(4242, "Bravo", kLoopback), kOwnNumber, nullptr);
    HWND w = OnlyWindowOf("KAVSendChat");
    if (!w) return nullptr;
    SetDlgItemTextA(w, IDC_SUBJECT, subject.c_str());
    Click(w, IDC_INVITE);
    if (!AcceptCall(peer)) return nullptr;
    wire::Frame frame;
    std::string payload;
    if (!Next(*peer, &frame, &payload)) return nullptr;
    EXPECT_TRUE(frame.extended);
    EXPECT_EQ(frame.type, PK_CHAT_INVITE);
    // The inviting side's own number comes in the first extra field of an extended frame, where
    // OnCalled puts it, and not in the payload.
    EXPECT_EQ(frame.extra1, static_cast<int32_t>(kOwnNumber));
    if (sent) *sent = payload;
    return w;
  }

  // Shows an invitation from Alpha (42) arriving on a fresh connection; `peer` is Alpha's end.
  HWND ShowInvite(const std::string& subject, testwin::Socket* peer, void* event,
                  uint64_t time = 133000000000000000ull) {
    testwin::Pair link;
    if (!link.ok()) return nullptr;
    peer->Reset(link.ReleasePeer());
    // Kept in the fixture and not in a local, because info.packet points into it and parlo copies
    // the pointer, not the bytes. A second call replaces the buffer while an earlier dialog may
    // still be open; that dialog read its packet when it was set up.
    record_ = InviteRecord(42, time, subject);
    GOT_CHAT_INFO_STRUCT info = {};
    info.sender = Member(42, "Alpha", kLoopback);
    info.ownNumber = kOwnNumber;
    // ReleaseOurs gives the handle up, so from here on closing it is parlo's task and the pair
    // will not close it a second time.
    info.socket = static_cast<uintptr_t>(link.ReleaseOurs());
    info.packet = record_.data();
    DC_ShowInvite(&info, event);
    return OnlyWindowOf("KAVGotChat");
  }

  // A chat window over a fresh connection, as an accepted invitation leaves it.
  HWND OpenChat(testwin::Socket* peer) {
    testwin::Pair link;
    if (!link.ok()) return nullptr;
    peer->Reset(link.ReleasePeer());
    // The parentheses zero the structure, which leaves `connection` null as on the answering side,
    // where the chat window makes its own. The window takes over the session and frees it.
    auto* session = new CHAT_SESSION_STRUCT();
    session->member = Member(4242, "Bravo", kLoopback);
    session->socket = static_cast<uintptr_t>(link.ReleaseOurs());
    // The qualifier is needed: inside the fixture a plain OpenChat would name this method.
    parlo::OpenChat(session);
    return OnlyWindowOf("KAVChat");
  }

  // The port that stands in for the members' common one. The fixture is built anew for each test,
  // so a call left over from one test cannot turn up in the next.
  testwin::Listener listener_;
  std::vector<uint8_t> record_;
};

// --- Inviting -------------------------------------------------------------------------------

TEST_F(ParloTest, InvitingDialogNamesTheMember) {
  DC_SendInvite(Member(4242, "Bravo", kLoopback), kOwnNumber, nullptr);
  HWND w = OnlyWindowOf("KAVSendChat");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(TextOf(w), "(KAV) Send Chat Invitation To: Bravo (4242)");
  EXPECT_EQ(ItemText(w, IDC_NUMBER), "4242");
  EXPECT_EQ(ItemText(w, IDC_NICK_SEND), "Bravo");
  EXPECT_EQ(ItemText(w, IDC_STATUS), "Enter a subject and hit 'Invite'...");
  // The limit is talk::kMaxSubject, which the dialog set with EM_EXLIMITTEXT.
  EXPECT_EQ(SendDlgItemMessageA(w, IDC_SUBJECT, EM_GETLIMITTEXT, 0, 0), 1500);
  EXPECT_NE(SendMessageA(w, WM_GETICON, ICON_SMALL, 0), 0);
  // Every call opens a dialog of its own.
  DC_SendInvite(Member(4242, "Bravo", kLoopback), kOwnNumber, nullptr);
  EXPECT_EQ(WindowsOf("KAVSendChat").size(), 2u);
}

TEST_F(ParloTest, AcceptedInvitationBecomesAChatOnTheSameConnection) {
  testwin::Socket bravo;
  std::string subject;
  HWND w = Invite("Raid tonight?", &bravo, &subject);
  ASSERT_NE(w, nullptr);
  // The 14 bytes are the 13 characters of the subject and the NUL. The length is given because a
  // string built from the bare literal would stop before the NUL.
  EXPECT_EQ(subject, std::string("Raid tonight?\0", 14));
  PumpUntil([&] { return ItemText(w, IDC_STATUS) == "Sent Chat Invite. Waiting for Reply..."; });
  EXPECT_EQ(ItemText(w, IDC_STATUS), "Sent Chat Invite. Waiting for Reply...");
  // The disabled controls are the dialog's guard against a second invitation, so their state
  // matters beyond the looks.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, IDC_SUBJECT)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, IDC_INVITE)));

  ASSERT_TRUE(SendFrame(bravo.get(), PK_CHAT_ACCEPTED));
  HWND chat = WaitWindowOf("KAVChat");
  ASSERT_NE(chat, nullptr);
  // The chat replaces the inviting dialog; it does not open beside it.
  EXPECT_TRUE(WindowsOf("KAVSendChat").empty());
  EXPECT_EQ(TextOf(chat), "[KAV] Chatting with Bravo");
  EXPECT_EQ(ItemText(chat, IDC_CHAT_STATUS), "Bravo");
  EXPECT_EQ(ItemText(chat, IDC_CHAT_MARK), kPeerMarkClear) << "tether reached the member in clear";

  // The handed-over socket still carries packets, now to the chat window.
  for (const auto& key : {KeyBytes(1, "h"), KeyBytes(1, "i")}) ASSERT_TRUE(SendFrame(bravo.get(), PK_CHAT_KEY, key));
  EXPECT_TRUE(PumpUntil([&] { return ItemText(chat, IDC_CHAT_DISPLAY) == "hi"; }));
}

// The other side's first keys may come in the same read as its acceptance: they reach the chat.
TEST_F(ParloTest, KeysInTheSameReadAsTheAcceptanceReachTheChat) {
  testwin::Socket bravo;
  HWND w = Invite("now?", &bravo);
  ASSERT_NE(w, nullptr);
  // Three frames are joined into one buffer and sent in one call, so the dialog can read the keys
  // together with the acceptance. They reach the chat because the connection object is handed on
  // along with what it has already read, and not just the socket.
  const std::string burst = testwin::FrameText(PK_CHAT_ACCEPTED, "") + testwin::FrameText(PK_CHAT_KEY, KeyBytes(1, "h")) +
                            testwin::FrameText(PK_CHAT_KEY, KeyBytes(1, "i"));
  ASSERT_EQ(send(bravo.get(), burst.data(), static_cast<int>(burst.size()), 0), static_cast<int>(burst.size()));
  HWND chat = WaitWindowOf("KAVChat");
  ASSERT_NE(chat, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return ItemText(chat, IDC_CHAT_DISPLAY) == "hi"; })) << ItemText(chat, IDC_CHAT_DISPLAY);
}

TEST_F(ParloTest, AnInvitationNobodyAnswersEndsWithABox) {
  // Set before the call is made, so that this call runs with it. The 1000 ms appear in the box as
  // "1 seconds".
  parlo::TestHooks().replyTimeoutMs = 1000;
  // The watcher has to be in place before the box opens, since the box comes up while this thread
  // is inside the pump below and nothing after the pump would run until it is dismissed.
  boxwatch::BoxWatcher box("(KAV) Chat", "OK", std::chrono::seconds(20));
  testwin::Socket bravo;
  HWND w = Invite("anyone?", &bravo);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(w); }));
  EXPECT_EQ(box.WaitPumping().text, "No answer came within 1 seconds.");
  EXPECT_TRUE(Ended(bravo)) << "the connection closes with the dialog";
}

TEST_F(ParloTest, EmptySubjectSendsOneNul) {
  testwin::Socket bravo;
  std::string subject;
  ASSERT_NE(Invite("", &bravo, &subject), nullptr);
  // The length sent is the number of characters plus one, so an empty subject still gives a
  // payload of one byte.
  EXPECT_EQ(subject, std::string(1, '\0'));
}

TEST_F(ParloTest, DeclinedInvitationSaysSoAndCloses) {
  testwin::Socket bravo;
  HWND w = Invite("chat?", &bravo);
  ASSERT_NE(w, nullptr);
  // Made before the refusal is sent: the box opens while the pump below handles that packet, and
  // the dialog closes after the box is gone.
  boxwatch::BoxWatcher box("(KAV) Chat");
  ASSERT_TRUE(SendFrame(bravo.get(), PK_CHAT_DECLINED));
  PumpUntil([&] { return !IsWindow(w); });
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(box.WaitPumping().text, "Your chat invitation was declined.");
  EXPECT_TRUE(Ended(bravo)) << "the dialog's connection is closed";
}

TEST_F(ParloTest, MemberOfflineMeansCouldNotConnect) {
  // Replaces the listener's port that SetUp chose with one where nobody listens, so the connection
  // attempt fails.
  parlo::TestHooks().peerPort = testwin::ClosedPort();
  boxwatch::BoxWatcher box("(KAV) Chat", "OK", std::chrono::seconds(30));
  DC_SendInvite(Member(4242, "Bravo", kLoopback), kOwnNumber, nullptr);
  HWND w = OnlyWindowOf("KAVSendChat");
  ASSERT_NE(w, nullptr);
  Click(w, IDC_INVITE);
  // Read straight after the click, before any pumping: the click returns while the call is still
  // under way, and the dialog shows this meanwhile.
  EXPECT_EQ(ItemText(w, IDC_STATUS), "Connecting to user...");
  PumpUntil([&] { return !IsWindow(w); }, 30000);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(box.WaitPumping().text, "Could not connect. User has gone offline.");
}

TEST_F(ParloTest, SocketErrorWhileWaitingLeavesTheDialogUntilCancel) {
  testwin::Socket bravo;
  HWND w = Invite("chat?", &bravo);
  ASSERT_NE(w, nullptr);
  // Find the dialog's socket: the one the peer is connected to is ours to name by notification.
  const auto* entry = DW_FindDlg(w);
  ASSERT_NE(entry, nullptr);
  // The dialog table keeps the record as an untyped pointer. For a KAVSendChat window it is the
  // structure DC_SendInvite made.
  auto* record = static_cast<SEND_INVITE_STRUCT*>(entry->data);
  ASSERT_NE(record->connection, nullptr);
  const SOCKET s = record->connection->GetSocket();
  boxwatch::BoxWatcher box("(KAV)");
  // A socket notice built by hand, with the event in the low word and the error in the high word.
  // Bravo's end stays open, so the Ended check further down tells whether Cancel closed the
  // connection.
  SendMessageA(w, MSG_SOCKET, static_cast<WPARAM>(s), MAKELPARAM(FD_CLOSE, WSAECONNRESET));
  EXPECT_EQ(box.WaitPumping().text, "The user has cancelled thier request or you were disconnected.");
  // Time for a posted close request to arrive. The dialog swallows MSG_CLOSE, so it must still be
  // there afterwards.
  PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(IsWindow(w));
  Click(w, IDCANCEL);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_TRUE(Ended(bravo)) << "Cancel closes the connection";
}

TEST_F(ParloTest, OtherSideClosingWithoutAnswerKeepsWaiting) {
  testwin::Socket bravo;
  HWND w = Invite("chat?", &bravo);
  ASSERT_NE(w, nullptr);
  // An orderly close with no error, unlike the forged reset in the test before. No box is
  // expected, and the dialog keeps its waiting text.
  bravo.Close();
  // What must not happen can be shown just by waiting: 300 ms are given for the close notice to
  // arrive and be handled.
  PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(ItemText(w, IDC_STATUS), "Sent Chat Invite. Waiting for Reply...");
}

TEST_F(ParloTest, KeyboardFilterOfTheSubjectPane) {
  testwin::Socket bravo;
  DC_SendInvite(Member(4242, "Bravo", kLoopback), kOwnNumber, nullptr);
  HWND w = OnlyWindowOf("KAVSendChat");
  ASSERT_NE(w, nullptr);
  HWND subject = GetDlgItem(w, IDC_SUBJECT);
  SetWindowTextA(subject, "go");

  // Tab moves the focus to Invite and inserts nothing.
  SetFocus(subject);
  SendMessageA(subject, WM_KEYDOWN, VK_TAB, 1);
  // By now the focus is on the button, but the character is still sent to the pane. It has to be
  // dropped there as well, or a tab would end up behind "go".
  SendMessageA(subject, WM_CHAR, '\t', 1);
  EXPECT_EQ(GetFocus(), GetDlgItem(w, IDC_INVITE));
  EXPECT_EQ(TextOf(subject), "go");

  // Ctrl+Enter: the key-down and the character both reach the filter; one invitation goes.
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  // 0x80 is the high bit that marks a key as down. SetKeyboardState changes this thread's key
  // table, which GetKeyState reads, so the filter sees Ctrl held without a real key press.
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  SendMessageA(subject, WM_KEYDOWN, VK_RETURN, 1);
  SendMessageA(subject, WM_CHAR, '\n', 1);
  // Ctrl is released again, or keys sent later on this thread would still count as Ctrl
  // combinations.
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
  EXPECT_EQ(TextOf(subject), "go");
  ASSERT_TRUE(AcceptCall(&bravo));
  wire::Frame frame;
  std::string payload;
  ASSERT_TRUE(Next(bravo, &frame, &payload));
  EXPECT_EQ(payload, std::string("go\0", 3));
  // A second invitation would have to arrive within these 300 ms; running into the timeout is the
  // pass.
  EXPECT_FALSE(Next(bravo, &frame, &payload, 300)) << "exactly one invitation";
}

// --- Answering ------------------------------------------------------------------------------

TEST_F(ParloTest, AnsweringDialogShowsTheInvitation) {
  testwin::Socket alpha;
  void* event = reinterpret_cast<void*>(0x1001);
  const uint64_t time = 133000000000000000ull;
  HWND w = ShowInvite("Want to {\\rtf1 \\b chat}? http://example.invalid/", &alpha, event, time);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(TextOf(w), "(KAV) Chat Invitation from Alpha (42)");
  EXPECT_EQ(ItemText(w, IDC_NUMBER), "42");
  EXPECT_EQ(ItemText(w, IDC_NICK_GOT), "Alpha");
  FILETIME ft = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  char formatted[128] = {};
  // The expected date and clock come from the same two functions the dialog uses, so the test does
  // not depend on the machine's time zone or date format.
  DW_FormatFT(ft, formatted);
  std::string date, clock;
  talk::SplitDateTime(formatted, &date, &clock);
  // Without these two checks, two empty strings would compare equal below and hide a failed
  // formatting.
  EXPECT_FALSE(date.empty());
  EXPECT_FALSE(clock.empty());
  EXPECT_EQ(ItemText(w, IDC_DATE), date);
  EXPECT_EQ(ItemText(w, IDC_TIME), clock);
  // Markup and addresses are shown as the plain text they are.
  EXPECT_EQ(ItemText(w, IDC_SUBJECT), "Want to {\\rtf1 \\b chat}? http://example.invalid/");
  EXPECT_EQ(g_kills[event], 0) << "the event stays until the invitation is answered";
}

TEST_F(ParloTest, AcceptAnswersAndOpensTheChatOnTheSameSocket) {
  testwin::Socket alpha;
  void* event = reinterpret_cast<void*>(0x1002);
  HWND w = ShowInvite("hi", &alpha, event);
  ASSERT_NE(w, nullptr);
  Click(w, IDC_ACCEPT);
  // No pumping is needed: the click runs Accept to its end, and with the dialog the event has gone
  // back too.
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(g_kills[event], 1);
  wire::Frame frame;
  std::string payload;
  ASSERT_TRUE(Next(alpha, &frame, &payload));
  EXPECT_EQ(frame.type, PK_CHAT_ACCEPTED);
  // The acceptance is a bare packet; its type alone is the answer.
  EXPECT_EQ(frame.length, 0);
  HWND chat = OnlyWindowOf("KAVChat");
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(TextOf(chat), "[KAV] Chatting with Alpha");
  EXPECT_EQ(ItemText(chat, IDC_CHAT_MARK), kPeerMarkClear) << "the answering side marks its socket too";
  // A key sent on Alpha's end of the same pair has to reach the new window, which shows that the
  // dialog passed the socket on and did not close it.
  ASSERT_TRUE(SendFrame(alpha.get(), PK_CHAT_KEY, KeyBytes(1, "k")));
  EXPECT_TRUE(PumpUntil([&] { return ItemText(chat, IDC_CHAT_DISPLAY) == "k"; })) << "the socket was kept";
}

TEST_F(ParloTest, DeclineBySeveralWays) {
  struct Case {
    const char* name;
    UINT message;
    WPARAM wParam;
  } cases[] = {
      {"Decline button", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)},
      {"frame button", WM_CLOSE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rounds use the same event value, so the count from the first would otherwise make the
    // second come out as 2.
    g_kills.clear();
    testwin::Socket alpha;
    void* event = reinterpret_cast<void*>(0x1003);
    HWND w = ShowInvite("hi", &alpha, event);
    ASSERT_NE(w, nullptr);
    SendMessageA(w, c.message, c.wParam, 0);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(g_kills[event], 1);
    wire::Frame frame;
    std::string payload;
    // The order counts: the refusal has to be readable first, and the end of the connection
    // follows it.
    ASSERT_TRUE(Next(alpha, &frame, &payload));
    EXPECT_EQ(frame.type, PK_CHAT_DECLINED);
    EXPECT_TRUE(Ended(alpha));
    EXPECT_TRUE(WindowsOf("KAVChat").empty());
  }
}

TEST_F(ParloTest, OneOpenInvitationPerSender) {
  testwin::Socket first, second;
  void* e1 = reinterpret_cast<void*>(0x2001);
  void* e2 = reinterpret_cast<void*>(0x2002);
  HWND w = ShowInvite("one", &first, e1);
  ASSERT_NE(w, nullptr);
  // The result is ignored, because no second dialog is expected. The answer to this invitation is
  // checked on its own connection and by its own event.
  ShowInvite("two", &second, e2);
  EXPECT_EQ(WindowsOf("KAVGotChat").size(), 1u);
  // The refused invitation gives its event back at once, although the first dialog is still open.
  EXPECT_EQ(g_kills[e2], 1);
  wire::Frame frame;
  std::string payload;
  ASSERT_TRUE(Next(second, &frame, &payload));
  EXPECT_EQ(frame.type, PK_CHAT_DECLINED);
  EXPECT_TRUE(Ended(second));
  // Once answered, the sender may invite again.
  Click(w, IDCANCEL);
  testwin::Socket third;
  // Cancel destroyed the first dialog, whose destructor took sender 42 out of the set, so this
  // invitation gets a dialog again.
  EXPECT_NE(ShowInvite("three", &third, reinterpret_cast<void*>(0x2003)), nullptr);
}

// --- Chat window ----------------------------------------------------------------------------

TEST_F(ParloTest, ReceivedKeysShowInTheDisplayPane) {
  testwin::Socket bravo;
  HWND chat = OpenChat(&bravo);
  ASSERT_NE(chat, nullptr);
  // a, b, Backspace, c, Enter, x; then keys that show nothing.
  for (const auto& key : {KeyBytes(1, "a"), KeyBytes(1, "b"), KeyBytes(1, "\b"), KeyBytes(1, "c"),
                          KeyBytes(1, "\r"), KeyBytes(1, "x"), KeyBytes(0, ""), KeyBytes(-1, "`"),
                          KeyBytes(2, "`"), std::string("\1\0\0\0y", 5) /* no NUL: dropped */})
    ASSERT_TRUE(SendFrame(bravo.get(), PK_CHAT_KEY, key));
  // An end mark. Packets are handled in order, so once "!" shows, all the keys before it have been
  // dealt with, including those that show nothing.
  ASSERT_TRUE(SendFrame(bravo.get(), PK_CHAT_KEY, KeyBytes(1, "!")));
  EXPECT_TRUE(PumpUntil([&] { return ItemText(chat, IDC_CHAT_DISPLAY).find('!') != std::string::npos; }));
  // Step by step: "ab", the Backspace leaves "a", then "ac", Enter adds the line break, and "x"
  // and "!" follow. The packets with counts 0, -1 and 2 and the one without a NUL add nothing.
  EXPECT_EQ(ItemText(chat, IDC_CHAT_DISPLAY), "ac\r\nx!");
  EXPECT_TRUE(GetWindowLongA(GetDlgItem(chat, IDC_CHAT_DISPLAY), GWL_STYLE) & ES_READONLY);
}

TEST_F(ParloTest, PastedTextFromThePeerIsPlainText) {
  testwin::Socket bravo;
  HWND chat = OpenChat(&bravo);
  ASSERT_NE(chat, nullptr);
  const std::string markup = "{\\rtf1\\ansi {\\field{\\*\\fldinst HYPERLINK \"x\"}}{\\object\\objemb}}";
  // The escape character at the end is a control character; the pane shows a space in its place,
  // while the braces and backslashes stay as they are.
  ASSERT_TRUE(SendFrame(bravo.get(), PK_CHAT_KEY, KeyBytes(1, markup + "\x1b")));
  EXPECT_TRUE(PumpUntil([&] { return !ItemText(chat, IDC_CHAT_DISPLAY).empty(); }));
  EXPECT_EQ(ItemText(chat, IDC_CHAT_DISPLAY), markup + " ");
  // A paste that begins with a carriage return shows only a line break.
  ASSERT_TRUE(SendFrame(bravo.get(), PK_CHAT_KEY, KeyBytes(1, "\rignored")));
  // The text after the carriage return must not appear: the display grows by the line break alone.
  EXPECT_TRUE(PumpUntil([&] { return ItemText(chat, IDC_CHAT_DISPLAY) == markup + " \r\n"; }));
}

TEST_F(ParloTest, TypedKeysGoToThePeer) {
  testwin::Socket bravo;
  HWND chat = OpenChat(&bravo);
  ASSERT_NE(chat, nullptr);
  HWND typing = GetDlgItem(chat, IDC_CHAT_TYPING);
  wire::Frame frame;
  std::string payload;
  // Focus arriving in the typing pane says "back"; drain what focus changes sent so far.
  while (Next(bravo, &frame, &payload, 200)) {
  }
  struct Case {
    WPARAM vk;
    std::string sent;
  } cases[] = {
      {'A', KeyBytes(1, "a")},
      {VK_BACK, KeyBytes(1, "\b")},
      {VK_RETURN, KeyBytes(1, "\r")},
      {VK_SHIFT, KeyBytes(0, "")},
      {VK_LEFT, KeyBytes(0, "")},
      {VK_F5, KeyBytes(0, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vk);
    Key(typing, c.vk);
    ASSERT_TRUE(Next(bravo, &frame, &payload));
    EXPECT_EQ(frame.type, PK_CHAT_KEY);
    EXPECT_EQ(payload, c.sent);
  }
}

TEST_F(ParloTest, AwayAndBack) {
  testwin::Socket bravo;
  HWND chat = OpenChat(&bravo);
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(SendFrame(bravo.get(), PK_CHAT_AWAY));
  EXPECT_TRUE(PumpUntil([&] { return ItemText(chat, IDC_CHAT_STATUS) == "Bravo (User is Away)"; }));
  ASSERT_TRUE(SendFrame(bravo.get(), PK_CHAT_BACK));
  EXPECT_TRUE(PumpUntil([&] { return ItemText(chat, IDC_CHAT_STATUS) == "Bravo"; }));

  // Our own pane losing and regaining the focus tells the other side.
  wire::Frame frame;
  std::string payload;
  // Opening the window may have sent focus packets already. They are read away until 200 ms pass
  // in silence, so that the next frame belongs to the message sent below.
  while (Next(bravo, &frame, &payload, 200)) {
  }
  HWND typing = GetDlgItem(chat, IDC_CHAT_TYPING);
  // The focus messages are sent straight to the pane, so the outcome does not hang on which window
  // really has the focus on the test machine.
  SendMessageA(typing, WM_KILLFOCUS, 0, 0);
  ASSERT_TRUE(Next(bravo, &frame, &payload));
  EXPECT_EQ(frame.type, PK_CHAT_AWAY);
  SendMessageA(typing, WM_SETFOCUS, 0, 0);
  ASSERT_TRUE(Next(bravo, &frame, &payload));
  EXPECT_EQ(frame.type, PK_CHAT_BACK);
}

TEST_F(ParloTest, OtherSideClosingIsShownAndTheWindowStays) {
  testwin::Socket bravo;
  HWND chat = OpenChat(&bravo);
  ASSERT_NE(chat, nullptr);
  boxwatch::BoxWatcher box("(KAV) Chat");
  // Sent right before the close, so both may be waiting together. The key has to be shown and not
  // lost with the connection.
  ASSERT_TRUE(SendFrame(bravo.get(), PK_CHAT_KEY, KeyBytes(1, "z")));
  bravo.Close();
  // The box is modal inside the close notice: the pump returns once the watcher pressed OK.
  PumpUntil([&] { return ItemText(chat, IDC_CHAT_STATUS) == "Bravo (User Disconnected)"; });
  EXPECT_EQ(ItemText(chat, IDC_CHAT_STATUS), "Bravo (User Disconnected)");
  EXPECT_EQ(box.WaitPumping().text, "Other party has closed connection.");
  EXPECT_EQ(ItemText(chat, IDC_CHAT_DISPLAY), "z") << "what came before the close is shown";
  EXPECT_TRUE(IsWindow(chat));
  // Typing on after that sends nothing and hangs nothing.
  Key(GetDlgItem(chat, IDC_CHAT_TYPING), 'Q');
  // Unlike the inviting dialog after a refusal, the chat stays open until its user closes it, so
  // that the conversation can still be read.
  SendMessageA(chat, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(chat));
}

TEST_F(ParloTest, ClosingTheChatClosesTheConnection) {
  testwin::Socket bravo;
  HWND chat = OpenChat(&bravo);
  ASSERT_NE(chat, nullptr);
  SendMessageA(chat, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(chat));
  // The session owned the connection, so Bravo's end sees it finish when the window goes.
  EXPECT_TRUE(Ended(bravo));
}

TEST_F(ParloTest, PasteLimit) {
  testwin::Socket bravo;
  HWND chat = OpenChat(&bravo);
  ASSERT_NE(chat, nullptr);
  auto setClipboard = [&](const std::string& text) {
    ASSERT_TRUE(OpenClipboard(chat));
    EmptyClipboard();
    // SetClipboardData wants movable memory and owns it once it succeeds, so it is not freed here.
    // The extra byte is the NUL that CF_TEXT requires.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    SetClipboardData(CF_TEXT, memory);
    CloseClipboard();
  };
  uint8_t payload[talk::kLargestPayload];
  size_t length = 0;

  // The longest text that is let through. Its payload comes to 2040 bytes, the same bytes KeyBytes
  // gives for it.
  setClipboard(std::string(2031, 'p'));
  EXPECT_EQ(parlo::PastePayload(chat, 1, payload, sizeof payload, &length), parlo::Paste::kText);
  EXPECT_EQ(length, 2040u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(payload), length), KeyBytes(1, std::string(2031, 'p')));

  // One character more is refused whole and not cut to fit.
  setClipboard(std::string(2032, 'p'));
  boxwatch::BoxWatcher box("(KAV) Chat");
  // Cleared after the first paste left 2040 in it, so the 0 checked below shows that the refused
  // paste wrote no length.
  length = 0;
  EXPECT_EQ(parlo::PastePayload(chat, 1, payload, sizeof payload, &length), parlo::Paste::kTooLong);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(box.WaitPumping().text, "Can't paste more than 2KB.");
}

TEST_F(ParloTest, FloodOfKeysStaysWithinTheDisplayLimit) {
  testwin::Socket bravo;
  HWND chat = OpenChat(&bravo);
  ASSERT_NE(chat, nullptr);
  // Pasted lines of words, each packet as large as a paste may be.
  std::string chunk;
  while (chunk.size() + 12 <= talk::kMaxPaste) chunk += (chunk.size() % 72 < 60) ? "flood text " : "flood\r\n";
  // Fills the chunk to exactly the paste limit, whatever the loop left over.
  chunk.resize(talk::kMaxPaste, '.');
  // The division rounds down and so loses less than one chunk; with 8 more, the text sent exceeds
  // the display limit by over 7 chunks. Old text must therefore be cut away for the test to pass.
  const int chunks = static_cast<int>(talk::kDisplayLimit / chunk.size()) + 8;
  // Sent from a thread of its own: this thread is the one that reads them.
  bool sent = true;
  std::thread flood([&] {
    // SendFrame stands before `&& sent`, so sending goes on after a failure while the failure is
    // remembered. The other order would skip the remaining frames.
    for (int i = 0; i < chunks; ++i) sent = SendFrame(bravo.get(), PK_CHAT_KEY, KeyBytes(1, chunk)) && sent;
    sent = SendFrame(bravo.get(), PK_CHAT_KEY, KeyBytes(1, "END")) && sent;
  });
  HWND display = GetDlgItem(chat, IDC_CHAT_DISPLAY);
  EXPECT_TRUE(PumpUntil([&] {
    // END was sent last, so finding it at the end of the text means the whole flood has been
    // handled and that the newest text is what the pane keeps.
    const std::string t = ItemText(chat, IDC_CHAT_DISPLAY);
    return t.size() >= 3 && t.compare(t.size() - 3, 3, "END") == 0;
  }, 60000));
  // Joined before `sent` is read, because the thread writes that variable without a lock.
  flood.join();
  EXPECT_TRUE(sent);
  GETTEXTLENGTHEX ask = {GTL_NUMCHARS | GTL_PRECISE, CP_ACP};  // line breaks count once
  EXPECT_LE(static_cast<size_t>(SendMessageA(display, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&ask), 0)),
            talk::kDisplayLimit);
}

TEST_F(ParloTest, APeerThatStopsReadingNeverBlocksSending) {
  // The other side vanished without closing: nothing it is sent is ever read. Sending goes
  // on only while the socket takes bytes, then gives up at once instead of waiting.
  testwin::Socket bravo;
  HWND chat = OpenChat(&bravo);
  ASSERT_NE(chat, nullptr);
  // The window's own session record, taken from the dialog table, so that the packets go out over
  // the same connection the chat uses.
  auto* record = static_cast<CHAT_SESSION_STRUCT*>(DW_FindDlg(chat)->data);
  const std::string paste = KeyBytes(1, std::string(talk::kMaxPaste, 'v'));
  int sent = 0;
  // Nothing reads at Bravo's end, so the buffers fill up and SendNow gives false. The bound of
  // 100000 ends the loop if that does not happen, and the check below then fails.
  while (sent < 100000 && parlo::SendNow(record->connection, PK_CHAT_KEY, paste.data(), static_cast<int>(paste.size())))
    ++sent;
  EXPECT_LT(sent, 100000) << "the socket never filled up";
  // Once full, the socket has to refuse again at once; a call that waited for room would hang the
  // test here.
  EXPECT_FALSE(parlo::SendNow(record->connection, PK_CHAT_KEY, paste.data(), static_cast<int>(paste.size())));
  // The window still answers and closes.
  SendMessageA(chat, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(chat));
}

TEST_F(ParloTest, ResizeLaysOutThePanes) {
  testwin::Socket bravo;
  HWND chat = OpenChat(&bravo);
  ASSERT_NE(chat, nullptr);
  SetWindowPos(chat, nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER);
  RECT client;
  GetClientRect(chat, &client);
  // The expected places are worked out from the client area that really resulted, so the width of
  // the frame and title bar does not matter.
  const talk::ChatLayout l = talk::LayoutChat(client.right, client.bottom);
  for (auto [id, box] : {std::pair{IDC_CHAT_TYPING, l.typing}, {IDC_CHAT_STATUS, l.status}, {IDC_CHAT_MARK, l.mark},
                         {IDC_CHAT_DISPLAY, l.display}}) {
    RECT r;
    GetWindowRect(GetDlgItem(chat, id), &r);
    // Converts both corners of the rectangle, hence the 2, from screen to client coordinates, the
    // ones LayoutChat counts in.
    MapWindowPoints(nullptr, chat, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, box.x) << id;
    EXPECT_EQ(r.top, box.y) << id;
    EXPECT_EQ(r.bottom - r.top, box.h) << id;
    EXPECT_EQ(r.right - r.left, box.w) << id;
  }
  // GetWindowRgn copies into a region that must already exist, so an empty one is made first. It
  // returns ERROR when the window has no region set. The copy belongs to the test, which deletes
  // it.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  EXPECT_NE(GetWindowRgn(chat, region), ERROR) << "rounded outline";
  DeleteObject(region);
}

TEST_F(ParloTest, TheChatIsMarkedEncryptedWhenItsConnectionIs) {
  const struct Case {
    bool secured;
    const char* mark;
    COLORREF colour;
  } cases[] = {{false, kPeerMarkClear, kPeerMarkClearColor}, {true, kPeerMarkEncrypted, kPeerMarkEncryptedColor}};
  for (const Case& c : cases) {
    // Tether's answer, as an encrypted session would give it.
    parlo::g_peerSecured = c.secured ? [](SOCKET) { return true; } : [](SOCKET) { return false; };
    testwin::Socket bravo;
    HWND chat = OpenChat(&bravo);
    // Put back before the first check that can leave the test, so a failure does not pass the
    // false answer on to later tests. The mark is settled while the window opens, so the checks
    // below still see the answer given for this case.
    parlo::g_peerSecured = PeerSecured;
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(ItemText(chat, IDC_CHAT_MARK), c.mark);
    EXPECT_EQ(PeerMarkColor(GetDlgItem(chat, IDC_CHAT_MARK)), c.colour);
    // Closed inside the loop, so that the next case again finds a single chat window.
    DestroyWindow(chat);
  }
}

TEST_F(ParloTest, UnknownPacketsAreDropped) {
  testwin::Socket bravo;
  HWND chat = OpenChat(&bravo);
  ASSERT_NE(chat, nullptr);
  // 1115 is an invitation, which has no place inside a running chat; a dropped packet must leave
  // the stream in step for the next one.
  for (uint16_t type : {uint16_t(1115), uint16_t(1300), uint16_t(4000)})
    ASSERT_TRUE(SendFrame(bravo.get(), type, "junk"));
  ASSERT_TRUE(SendFrame(bravo.get(), PK_CHAT_KEY, KeyBytes(1, "ok")));
  // The text must be exactly "ok": the junk neither shows nor keeps the key packet behind it from
  // being read.
  EXPECT_TRUE(PumpUntil([&] { return ItemText(chat, IDC_CHAT_DISPLAY) == "ok"; }));
}

}  // namespace
