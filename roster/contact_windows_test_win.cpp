// A contact's information and communication log windows on the platform: what they show,
// how a reply refreshes every window of its contact and no other, the request behind
// "Update", and what Delete, Clear, a new message and a double-click do to the log.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/panes/dialog_win.h"
#include "roster/contact_windows_win.h"
#include "roster/logfile.h"
#include "roster/rollo_res.h"
#include "roster/test_win.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/controls_win.h"
#include "testing/win/net_win.h"
#include "testing/win/process_win.h"

namespace {

using namespace rollo_wintest;

// Being global, it is constructed before the first test runs and destroyed after the last.
const testwin::Winsock g_winsock;

USER_INFO_STRUCT Contact(uint32_t number, const char* nick, const char* email, const char* first, const char* last) {
  return testrec::Person(number, nick, email, first, last, htonl(INADDR_LOOPBACK));
}

// The zeroing leaves the last name empty, and the tests rely on that. The first name is always
// "New", so a window that took the reply can be told from one that did not.
SEARCH_INFO_STRUCT Reply(uint32_t number, const char* nick, const char* email) {
  SEARCH_INFO_STRUCT s;
  std::memset(&s, 0, sizeof s);
  s.number = number;
  std::strncpy(s.nick, nick, sizeof s.nick - 1);
  std::strncpy(s.email, email, sizeof s.email - 1);
  std::strncpy(s.firstName, "New", sizeof s.firstName - 1);
  return s;
}

// Presses a log window's Delete or Clear and answers the question it asks; the box as found.
boxwatch::Box PressAndAnswer(HWND w, int button, const char* answer = "Yes") {
  // The watcher has to exist before the click, which opens the box it is to answer.
  boxwatch::BoxWatcher box("KAV Comm Log", answer);
  testwin::Click(w, button);
  return box.Wait();
}

// Info and Log note each window they open, so TearDown can destroy it even when a failed ASSERT
// leaves the test early.
class ContactWindows : public ScratchTest {
 protected:
  // The windows go before the base class tears down what they work with. IsWindow passes over
  // those a test has closed itself, and null handles from a failed open.
  void TearDown() override {
    for (HWND w : opened_)
      if (IsWindow(w)) DestroyWindow(w);
    ScratchTest::TearDown();
  }
  HWND Info(const USER_INFO_STRUCT& c) {
    HWND w = rollo::OpenInfoWindow(c);
    opened_.push_back(w);
    return w;
  }
  HWND Log(const USER_INFO_STRUCT& c) {
    HWND w = rollo::OpenLogWindow(c);
    opened_.push_back(w);
    return w;
  }
  std::vector<HWND> opened_;
};

// --- Information window --------------------------------------------------------------------

TEST_F(ContactWindows, InfoShowsTheContactAndEveryWindowOfItRefreshes) {
  const USER_INFO_STRUCT bob = Contact(5, "bob", "bob@example.org", "Bob", "Builder");
  const USER_INFO_STRUCT eve = Contact(6, "eve", "eve@example.org", "Eve", "E");
  DU_AddUser(bob, true);
  DU_AddUser(eve, true);
  // Two windows for bob and one for eve, so a refresh that reaches only one window, or every
  // window, shows up as a failure.
  HWND first = Info(bob), second = Info(bob), other = Info(eve);
  ASSERT_TRUE(first && second && other);
  char cls[32] = {};
  GetClassNameA(first, cls, sizeof cls);
  EXPECT_STREQ(cls, "KAVUInfo");
  EXPECT_EQ(testwin::ItemText(first, IDC_INFO_NUMBER), "5");
  EXPECT_EQ(testwin::ItemText(first, IDC_INFO_NICK), "bob");
  EXPECT_EQ(testwin::ItemText(first, IDC_INFO_FIRST), "Bob");
  EXPECT_EQ(testwin::ItemText(first, IDC_INFO_LAST), "Builder");
  EXPECT_EQ(testwin::ItemText(first, IDC_INFO_EMAIL), "bob@example.org");
  EXPECT_EQ(testwin::ItemText(first, IDC_INFO_STATUS), "Ready.");

  // Not signed in: nothing is sent, and the window says why instead of waiting.
  g_main.status = STATUS_OFFLINE;
  testwin::Click(first, IDC_INFO_UPDATE);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(first, IDC_INFO_UPDATE)));
  EXPECT_EQ(testwin::ItemText(first, IDC_INFO_STATUS), "Not signed in: sign in to KAV, then press Update.");

  // A reply for someone not on the list changes nothing.
  SEARCH_INFO_STRUCT stranger = Reply(99, "zed", "z@z");
  DW_GotInfoRes(&stranger);
  EXPECT_EQ(testwin::ItemText(second, IDC_INFO_STATUS), "Ready.");

  // The reply for bob: both of his windows, not eve's. Control characters are shown as blanks.
  SEARCH_INFO_STRUCT reply = Reply(5, "Robert\x07", "robert@example.org");
  DW_GotInfoRes(&reply);
  for (HWND w : {first, second}) {
    // The control character stood last in the reply, so the expected name is plain "Robert" with
    // no blank behind it.
    EXPECT_EQ(testwin::ItemText(w, IDC_INFO_NICK), "Robert");
    EXPECT_EQ(testwin::ItemText(w, IDC_INFO_EMAIL), "robert@example.org");
    EXPECT_EQ(testwin::ItemText(w, IDC_INFO_FIRST), "New");
    EXPECT_EQ(testwin::ItemText(w, IDC_INFO_STATUS), "Information Updated!");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, IDC_INFO_UPDATE)));
  }
  EXPECT_EQ(testwin::ItemText(other, IDC_INFO_NICK), "eve");
  EXPECT_EQ(testwin::ItemText(other, IDC_INFO_STATUS), "Ready.");
  // The contact took the new names and kept its address.
  USER_INFO_STRUCT now;
  // Looks at the stored contact and not at the window. The reply carries no address, so the
  // loopback address given by Contact() must have survived the update.
  ASSERT_TRUE(rollo::Engine()->Contact(5, &now));
  EXPECT_STREQ(now.nick, "Robert");
  EXPECT_EQ(now.address, htonl(INADDR_LOOPBACK));
  // The contact had "Builder" here: an empty field in a reply takes the old value away and does
  // not leave it standing.
  EXPECT_EQ(testwin::ItemText(first, IDC_INFO_LAST), "not shared") << "the reply had no last name";

  // What a member keeps to itself comes blank from the server and reads so, not as a blank.
  SEARCH_INFO_STRUCT withheld = Reply(6, "eve", "");
  DW_GotInfoRes(&withheld);
  EXPECT_EQ(testwin::ItemText(other, IDC_INFO_EMAIL), "not shared");
  EXPECT_EQ(testwin::ItemText(other, IDC_INFO_FIRST), "New");

  // Cancel closes just the window it is pressed in, although bob has another one open.
  testwin::Click(first, IDCANCEL);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(second));
}

TEST_F(ContactWindows, UpdateAsksTheServerForInformationAndAddress) {
  const USER_INFO_STRUCT bob = Contact(5, "bob", "", "", "");
  DU_AddUser(bob, true);
  testwin::Pair server;
  ASSERT_TRUE(server.ok());
  // One end of the pair poses as the server connection, so what the window sends can be read back
  // frame by frame at the other end.
  g_main.serverSocket = static_cast<LRESULT>(server.ours);
  HWND w = Info(bob);
  testwin::Click(w, IDC_INFO_UPDATE);
  testwin::FrameReader reader(server.peer);
  // The order counts: the information request goes out first and the address request second. Both
  // carry the contact's number as four little-endian bytes, so 5 becomes 05 00 00 00.
  for (uint16_t want : {PK_INFO_REQUEST, PK_ADDRESS_REQUEST}) {
    uint16_t type = 0;
    std::vector<uint8_t> payload;
    ASSERT_EQ(reader.Next(&type, &payload), testwin::FrameReader::Got::kFrame);
    EXPECT_EQ(type, want);
    EXPECT_EQ(payload, (std::vector<uint8_t>{5, 0, 0, 0}));
  }
  // The button stays off while a reply is awaited, and either a reply or the timer turns it on
  // again.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, IDC_INFO_UPDATE)));
  // No answer: the window's timer (fired here rather than waited for) gives up with a message.
  SendMessageA(w, WM_TIMER, 1, 0);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, IDC_INFO_UPDATE)));
  EXPECT_EQ(testwin::ItemText(w, IDC_INFO_STATUS), "No reply from the KAV server. Try Update again later.");
  {
    // Send E-Mail without an address says so.
    boxwatch::BoxWatcher box("KAV");
    // Bob was created with an empty e-mail address, which is what brings up this message.
    testwin::Click(w, IDC_INFO_SEND_EMAIL);
    EXPECT_EQ(box.Wait().text, "This member does not share an e-mail address.");
  }
  // A contact gone from the list: the window stays, Update does nothing.
  DU_AddUser(Contact(6, "eve", "", "", ""), true);
  HWND gone = Info(Contact(77, "ghost", "", "", ""));
  testwin::Click(gone, IDC_INFO_UPDATE);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(gone, IDC_INFO_UPDATE)));
  uint16_t type = 0;
  std::vector<uint8_t> payload;
  // Silence on the connection shows two things: the window of the unknown contact sent nothing,
  // and bob's Update sent no more than the two frames read above.
  EXPECT_EQ(reader.Next(&type, &payload, 300), testwin::FrameReader::Got::kTimeout);
}

// --- Communication log window --------------------------------------------------------------

std::string ItemText(HWND list, int row, int column) {
  char text[1024] = {};
  ListView_GetItemText(list, row, column, text, sizeof text);
  return text;
}

// Messages are given oldest first; true marks an outgoing one. The times rise by one from a fixed
// start, so the first record carries exactly the start value, which the double-click test checks.
void WriteLog(uint32_t number, const std::vector<std::pair<bool, std::string>>& msgs) {
  std::vector<uint8_t> bytes;
  uint64_t time = 0x01DA000000000000ull;
  for (const auto& m : msgs) {
    // The length includes the closing NUL, hence the + 1.
    const auto r = rollo::BuildLogRecord(m.second.c_str(), static_cast<long>(m.second.size() + 1), m.first, time++);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  CreateDirectoryA("data", nullptr);
  PutFile(rollo::LogFilePath(number).c_str(), std::string(bytes.begin(), bytes.end()));
}

// Reads the file and not the window, so the result is in file order, oldest first, while the lists
// show the newest first. Passing through c_str() ends each text at its first NUL.
std::vector<std::string> LoggedTexts(uint32_t number) {
  const std::string data = FileText(rollo::LogFilePath(number).c_str());
  std::vector<std::string> out;
  for (const auto& e : rollo::ParseLogFile(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
    out.push_back(e.text.c_str());
  return out;
}

// TabCtrl_SetCurSel does not notify the parent, so the change is reported by hand; without it the
// window would not switch lists. The tabs are 0 incoming, 1 outgoing and 2 both.
void SelectTab(HWND window, int tab) {
  HWND tabs = GetDlgItem(window, IDC_LOG_TABS);
  TabCtrl_SetCurSel(tabs, tab);
  NMHDR n = {tabs, IDC_LOG_TABS, static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageA(window, WM_NOTIFY, IDC_LOG_TABS, reinterpret_cast<LPARAM>(&n));
}

// Column 2 holds the message text, after the kind in column 0 and the time in column 1.
std::vector<std::string> Rows(HWND window, int listId) {
  HWND list = GetDlgItem(window, listId);
  std::vector<std::string> out;
  for (int i = 0; i < ListView_GetItemCount(list); ++i) out.push_back(ItemText(list, i, 2));
  return out;
}

TEST_F(ContactWindows, LogShowsEachTabNewestFirstAndRewritesOnDeleteAndClear) {
  const USER_INFO_STRUCT bob = Contact(5, "bob", "", "", "");
  DU_AddUser(bob, true);
  WriteLog(5, {{false, "in1"}, {true, "out1"}, {false, std::string(400, 'L')}, {true, "out2"}});
  HWND w = Log(bob);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(panes::WindowText(w), "(KAV) Comm Log: bob (5)");
  // The 400 letters are cut to 299 in the row. That limit belongs to the list alone: the file is
  // checked for all 400 further down, after a rewrite.
  EXPECT_EQ(Rows(w, IDC_LOG_INCOMING), (std::vector<std::string>{std::string(299, 'L'), "in1"}));
  EXPECT_EQ(Rows(w, IDC_LOG_OUTGOING), (std::vector<std::string>{"out2", "out1"}));
  EXPECT_EQ(Rows(w, IDC_LOG_DIALOG).size(), 4u);
  EXPECT_EQ(ItemText(GetDlgItem(w, IDC_LOG_DIALOG), 0, 0), "Message");
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(w, IDC_LOG_INCOMING)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, IDC_LOG_OUTGOING)));

  // Clear on "Outgoing" asks first; No keeps everything, Yes keeps the incoming messages, in
  // the file and in the lists.
  SelectTab(w, 1);
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(w, IDC_LOG_OUTGOING)));
  const std::vector<std::string> all = LoggedTexts(5);
  const boxwatch::Box asked = PressAndAnswer(w, IDC_LOG_CLEAR, "No");
  EXPECT_TRUE(asked.found);
  EXPECT_NE(asked.text.find("Delete all 2 outgoing messages shown on this tab"), std::string::npos) << asked.text;
  EXPECT_EQ(LoggedTexts(5), all);
  EXPECT_TRUE(PressAndAnswer(w, IDC_LOG_CLEAR).found);
  // A rewrite has to work from the full messages; one built from the rows would have shortened the
  // long text to 299 here.
  EXPECT_EQ(LoggedTexts(5), (std::vector<std::string>{"in1", std::string(400, 'L')}));
  EXPECT_TRUE(Rows(w, IDC_LOG_OUTGOING).empty());
  EXPECT_EQ(Rows(w, IDC_LOG_DIALOG).size(), 2u);

  // Delete the selected row of "Incoming": the newest.
  SelectTab(w, 0);
  HWND incoming = GetDlgItem(w, IDC_LOG_INCOMING);
  // Row 0 is the long message, the later of the two incoming ones, so only "in1" should be left.
  ListView_SetItemState(incoming, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(PressAndAnswer(w, IDC_LOG_DELETE).text, "Delete the selected message from the log?");
  EXPECT_EQ(LoggedTexts(5), (std::vector<std::string>{"in1"}));
  EXPECT_EQ(Rows(w, IDC_LOG_INCOMING), (std::vector<std::string>{"in1"}));
  EXPECT_EQ(FileSize((rollo::LogFilePath(5) + ".new").c_str()), -1) << "the rewrite's new file replaced the log";

  // A message logged while the window is open appears in it.
  char text[] = "hello again";
  DU_LogMsg(bob, text, sizeof text, true);
  // Three changes meet here: the outgoing messages were cleared, the long one was deleted and a
  // new one was logged, which leaves "in1" with the new message above it.
  EXPECT_EQ(Rows(w, IDC_LOG_DIALOG), (std::vector<std::string>{"hello again", "in1"}));
  EXPECT_EQ(Rows(w, IDC_LOG_OUTGOING), (std::vector<std::string>{"hello again"}));
  EXPECT_TRUE(IsWindowVisible(incoming)) << "the tab shown before the reload";
}

// The selected message's whole text shows below the list; Find narrows every tab; a message
// logged meanwhile joins the lists and the selection stays on the message it was on.
TEST_F(ContactWindows, LogShowsWholeTextFindsAndAppendsWithoutLosingTheSelection) {
  const USER_INFO_STRUCT bob = Contact(5, "bob", "", "", "");
  DU_AddUser(bob, true);
  // 14 + 600 + 4 = 618 characters, well past the 299 a row shows. The line break is there to test
  // its conversion for the text box.
  const std::string longText = "Meet at q2dm1\n" + std::string(600, 'x') + " end";
  WriteLog(5, {{false, longText}, {true, "see you there"}, {false, "bye"}});
  HWND w = Log(bob);
  ASSERT_NE(w, nullptr);
  SelectTab(w, 2);
  HWND dialog = GetDlgItem(w, IDC_LOG_DIALOG);
  // With the newest on top, "bye" is row 0, "see you there" row 1 and the long message row 2.
  ListView_SetItemState(dialog, 2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  std::string expected = longText;
  // An edit control breaks lines at CR LF, so the window has to expand the bare newline stored in
  // the log.
  expected.replace(expected.find('\n'), 1, "\r\n");
  EXPECT_EQ(panes::WindowText(GetDlgItem(w, IDC_LOG_TEXT)), expected) << "not cut to the column's 299";
  const int timeWidth = ListView_GetColumnWidth(dialog, 1);
  EXPECT_GT(timeWidth, ListView_GetStringWidth(dialog, ItemText(dialog, 0, 1).c_str())) << "the time fits its column";

  char text[] = "one more";
  DU_LogMsg(bob, text, sizeof text, true);
  EXPECT_EQ(Rows(w, IDC_LOG_DIALOG), (std::vector<std::string>{"one more", "bye", "see you there", longText.substr(0, 299)}));
  // The new message came in at row 0 and pushed the long one from row 2 to row 3; a selection kept
  // by row number would now be on "see you there".
  EXPECT_EQ(ListView_GetNextItem(dialog, -1, LVNI_SELECTED), 3) << "still the message it was on";
  EXPECT_EQ(panes::WindowText(GetDlgItem(w, IDC_LOG_TEXT)), expected);

  // The log has "q2dm1" in small letters, so a hit also shows that the search ignores case.
  SetDlgItemTextA(w, IDC_LOG_FIND, "Q2DM1");
  EXPECT_EQ(Rows(w, IDC_LOG_DIALOG), (std::vector<std::string>{longText.substr(0, 299)}));
  EXPECT_TRUE(Rows(w, IDC_LOG_OUTGOING).empty());
  SetDlgItemTextA(w, IDC_LOG_FIND, "");
  // The three messages written at the start and the one logged since: emptying the search field
  // brings all of them back.
  EXPECT_EQ(Rows(w, IDC_LOG_DIALOG).size(), 4u);
}

GOT_MSG_INFO_STRUCT g_reopened;
EVENT_PACKET_STRUCT g_reopenedHeader;
std::string g_reopenedText;
int g_reopenedCount = 0;
// Stands in for the message window through the showMessage hook. It copies the sender, header and
// text before DU_KillEvent, so the checks made later do not depend on the event still existing.
void RecordReopen(GOT_MSG_INFO_STRUCT* info, void* event) {
  g_reopened = *info;
  std::memcpy(&g_reopenedHeader, info->packet, sizeof g_reopenedHeader);
  // The text follows directly behind the header and is read up to its NUL.
  g_reopenedText = static_cast<const char*>(info->packet) + sizeof(EVENT_PACKET_STRUCT);
  ++g_reopenedCount;
  DU_KillEvent(event);
}

TEST_F(ContactWindows, DoubleClickOpensAnOutgoingMessageAsOneFromTheContact) {
  const USER_INFO_STRUCT bob = Contact(5, "bob", "", "", "");
  DU_AddUser(bob, true);
  WriteLog(5, {{true, "sent by me"}});
  rollo::Outside().showMessage = RecordReopen;
  g_reopenedCount = 0;
  HWND w = Log(bob);
  SelectTab(w, 1);
  HWND outgoing = GetDlgItem(w, IDC_LOG_OUTGOING);
  ListView_SetItemState(outgoing, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  // Builds the notification a list sends on a double-click, so the test needs no real mouse input.
  NMITEMACTIVATE n = {};
  n.hdr = {outgoing, IDC_LOG_OUTGOING, static_cast<UINT>(NM_DBLCLK)};
  n.iItem = 0;
  SendMessageA(w, WM_NOTIFY, IDC_LOG_OUTGOING, reinterpret_cast<LPARAM>(&n));
  // The hook is taken out before the first ASSERT; a failure there would leave the test at once,
  // with the hook still set for the tests that follow.
  rollo::Outside().showMessage = nullptr;
  ASSERT_EQ(g_reopenedCount, 1);
  // The message was sent to bob, yet it reopens with bob as its sender, in the contact record here
  // and in the packet header below.
  EXPECT_EQ(g_reopened.sender.number, 5u);
  EXPECT_EQ(g_reopenedText, "sent by me");
  const EVENT_PACKET_STRUCT h = g_reopenedHeader;
  EXPECT_EQ(h.type, PK_MESSAGE);
  EXPECT_EQ(h.sender, 5u);
  EXPECT_EQ(h.time, 0x01DA000000000000ull);
}

TEST_F(ContactWindows, DamagedOrMissingLogsOpen) {
  const USER_INFO_STRUCT bob = Contact(5, "bob", "", "", "");
  DU_AddUser(bob, true);
  // No log has been written for bob yet, so this covers the missing file: the window opens with
  // three empty lists.
  HWND empty = Log(bob);
  for (int id : {IDC_LOG_INCOMING, IDC_LOG_OUTGOING, IDC_LOG_DIALOG}) EXPECT_TRUE(Rows(empty, id).empty());
  // A record that claims more than 2040 bytes ends the log there.
  WriteLog(5, {{false, "kept"}});
  std::string data = FileText(rollo::LogFilePath(5).c_str());
  const auto bad = rollo::BuildLogRecord("x", 1, false, 0);
  std::string tail(bad.begin(), bad.end());
  // The record's length is in its first two bytes, low byte first: F9 07 is 0x07F9 = 7 * 256 + 249
  // = 2041, one more than is accepted.
  tail[0] = static_cast<char>(0xF9), tail[1] = 0x07;  // 2041
  PutFile(rollo::LogFilePath(5).c_str(), data + tail + "garbage");
  HWND w = Log(bob);
  // The good record before the damage survives, and the bytes after it are not taken for messages.
  EXPECT_EQ(Rows(w, IDC_LOG_DIALOG), (std::vector<std::string>{"kept"}));
}

void SelectRow(HWND window, int listId, int row) {
  ListView_SetItemState(GetDlgItem(window, listId), row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

TEST_F(ContactWindows, TwoLogWindowsOfAContactNeverBringBackDeletedMessages) {
  const USER_INFO_STRUCT bob = Contact(5, "bob", "", "", "");
  DU_AddUser(bob, true);
  WriteLog(5, {{false, "in1"}, {true, "out1"}, {false, "in2"}, {true, "out2"}});
  HWND first = Log(bob), second = Log(bob);
  ASSERT_TRUE(first && second);
  // Both windows read the log while it still had "in2". This delete makes what the second one read
  // at opening out of date.
  SelectRow(first, IDC_LOG_INCOMING, 0);  // in2
  PressAndAnswer(first, IDC_LOG_DELETE);
  ASSERT_EQ(LoggedTexts(5), (std::vector<std::string>{"in1", "out1", "out2"}));
  EXPECT_EQ(Rows(second, IDC_LOG_INCOMING), (std::vector<std::string>{"in1"})) << "the other window was told";

  SelectTab(second, 1);
  // Row 1 because "out2", being newer, is in row 0.
  SelectRow(second, IDC_LOG_OUTGOING, 1);  // out1
  PressAndAnswer(second, IDC_LOG_DELETE);
  // If the second window wrote back the messages it read at opening, "in2" would return here.
  EXPECT_EQ(LoggedTexts(5), (std::vector<std::string>{"in1", "out2"}));
  EXPECT_EQ(Rows(first, IDC_LOG_DIALOG), (std::vector<std::string>{"out2", "in1"}));
}

TEST_F(ContactWindows, ALogThatCouldNotBeReadIsNeverRewritten) {
  const USER_INFO_STRUCT bob = Contact(5, "bob", "", "", "");
  DU_AddUser(bob, true);
  WriteLog(5, {{false, "in1"}, {true, "out1"}});
  const std::string before = FileText(rollo::LogFilePath(5).c_str());
  // Held open without sharing while the window reads it.
  HANDLE held = CreateFileA(rollo::LogFilePath(5).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  HWND w = Log(bob);
  // Released before the buttons are tried, so the file itself could be written again. What
  // protects the log from here on is that the window remembers its failed read.
  CloseHandle(held);
  ASSERT_NE(w, nullptr);
  EXPECT_NE(panes::WindowText(w).find("could not be read"), std::string::npos) << panes::WindowText(w);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, IDC_LOG_CLEAR)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, IDC_LOG_DELETE)));
  SelectTab(w, 2);
  testwin::Click(w, IDC_LOG_CLEAR);
  // The window has no messages to show, so a rewrite from its lists would have emptied the log.
  EXPECT_EQ(FileText(rollo::LogFilePath(5).c_str()), before);
}

TEST_F(ContactWindows, ClearWithNothingToDeleteLeavesTheLogAsItIs) {
  const USER_INFO_STRUCT bob = Contact(5, "bob", "", "", "");
  DU_AddUser(bob, true);
  // A record whose length counts bytes past its NUL: a rewrite would write it shorter.
  const auto odd = rollo::BuildLogRecord("sent\0xx", 7, true, 1);
  CreateDirectoryA("data", nullptr);
  const std::string before(odd.begin(), odd.end());
  PutFile(rollo::LogFilePath(5).c_str(), before);
  HWND w = Log(bob);
  ASSERT_NE(w, nullptr);
  SelectTab(w, 0);  // "Incoming": empty
  // Clicked without a watcher, since with no message on the tab no question is expected.
  testwin::Click(w, IDC_LOG_CLEAR);
  EXPECT_EQ(FileText(rollo::LogFilePath(5).c_str()), before);
}

// Takes the place of the system's flush and fails as a full disk would.
BOOL WINAPI FailFlush(HANDLE) {
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

TEST_F(ContactWindows, AFileIsReplacedOnlyOnceItsNewContentIsFlushed) {
  CreateDirectoryA("data", nullptr);
  PutFile("data\\kept.bin", "old");
  rollo::Outside().flushFile = FailFlush;
  const bool replaced = rollo::ReplaceFile(".\\data\\kept.bin", {'n', 'e', 'w'});
  // Put back straight after the call, so that the second replacement below uses the real flush.
  rollo::Outside().flushFile = nullptr;
  EXPECT_FALSE(replaced);
  EXPECT_EQ(FileText("data\\kept.bin"), "old");
  // A failed replacement also has to clear away the new file it had begun beside the old one.
  EXPECT_EQ(FileSize("data\\kept.bin.new"), -1);
  EXPECT_TRUE(rollo::ReplaceFile(".\\data\\kept.bin", {'n', 'e', 'w'}));
  EXPECT_EQ(FileText("data\\kept.bin"), "new");
}

}  // namespace
