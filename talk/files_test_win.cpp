// The file windows in-process under Wine: an offer between the two dialogs of this process
// over loopback, served end to end with files that straddle the block size; a raw peer on
// either side for what a real client would not send (hostile names, more data than announced,
// a decline) and for the wire form itself (list entries, blocks answered one at a time).
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/peer_win.h"
#include "proto/bytes.h"
#include "proto/wire.h"
#include "talk/filecore.h"
#include "talk/filelist.h"
#include "talk/parlo.h"
#include "talk/parlo_win.h"
#include "testing/member_record.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/controls_win.h"
#include "testing/win/folder_win.h"
#include "testing/win/net_win.h"
#include "testing/win/process_win.h"
#include "testing/win/wait_win.h"

namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);
constexpr uint32_t kOwnNumber = 777;
const testwin::Winsock g_winsock;

std::map<void*, int> g_kills;
void RecordKill(void* event) { ++g_kills[event]; }

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 20000) {
  return testwin::PumpUntil(done, timeoutMs);
}
HWND WaitWindowOf(const char* className) { return testwin::WaitWindowOf(className, 20000); }
using testwin::Click;
using testwin::ItemText;
using testwin::Key;
int Rows(HWND dialog) { return ListView_GetItemCount(GetDlgItem(dialog, IDC_FILE_LIST)); }

// The Name column of every row, top to bottom.
std::vector<std::string> Names(HWND dialog) {
  HWND list = GetDlgItem(dialog, IDC_FILE_LIST);
  std::vector<std::string> names;
  for (int i = 0; i < ListView_GetItemCount(list); ++i) {
    char text[MAX_PATH] = {};
    ListView_GetItemText(list, i, 0, text, sizeof text);
    names.push_back(text);
  }
  return names;
}

// A click on a column header, as the list view reports it.
void ClickHeader(HWND dialog, int column) {
  NMLISTVIEW click = {};
  click.hdr.hwndFrom = GetDlgItem(dialog, IDC_FILE_LIST);
  click.hdr.idFrom = IDC_FILE_LIST;
  click.hdr.code = LVN_COLUMNCLICK;
  click.iItem = -1;
  click.iSubItem = column;
  SendMessageA(dialog, WM_NOTIFY, IDC_FILE_LIST, reinterpret_cast<LPARAM>(&click));
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

using testwin::SendFrame;

// The next frame's type from the other end (0 when none came), past the transfer window's
// chat, with its payload and header where asked for; this thread's windows run meanwhile.
uint16_t NextType(SOCKET peer, std::string* payload = nullptr, wire::Frame* header = nullptr) {
  testwin::FrameReader reader(peer, testwin::Waiting::kPumping);
  uint16_t type = 0;
  std::vector<uint8_t> bytes;
  do {
    if (reader.Next(&type, &bytes, 20000, header) != testwin::FrameReader::Got::kFrame) return 0;
  } while (type == PK_CHAT_KEY || type == PK_CHAT_AWAY || type == PK_CHAT_BACK);
  if (payload) payload->assign(bytes.begin(), bytes.end());
  return type;
}

std::string FindBytes(const std::string& name, uint32_t size) {
  talk::FindRecord f;
  snprintf(f.name, sizeof f.name, "%s", name.c_str());
  f.sizeLow = size;
  std::string out(talk::kFindRecordSize, '\0');
  talk::WriteFindRecord(f, reinterpret_cast<uint8_t*>(&out[0]), out.size());
  return out;
}

std::string StartBytes(uint32_t total, uint32_t count, const std::string& name, uint32_t size) {
  const std::string find = FindBytes(name, size);
  talk::FindRecord f;
  talk::ReadFindRecord(reinterpret_cast<const uint8_t*>(find.data()), find.size(), &f);
  const auto bytes = talk::StartPayload(total, count, f);
  return std::string(bytes.begin(), bytes.end());
}

// The offer as the event queue keeps it: the event header, then the payload.
std::vector<uint8_t> OfferRecord(uint32_t sender, const std::string& payload) {
  std::vector<uint8_t> record(16 + payload.size());
  proto::Writer w(record.data(), record.size());
  w.u16(PK_FILE_OFFER);
  w.u16(static_cast<uint16_t>(payload.size()));
  w.u32(sender);
  w.u64(125420511090000000ull);
  w.bytes(payload.data(), payload.size());
  return record;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parlo::TestHooks().killEvent = RecordKill;
    parlo::TestHooks().peerPort = listener_.port();
    g_kills.clear();
    // Start-up: no add-files box; the test's list is loaded automatically when it has one.
    dir_.Write("KAV.ini", "[Xfer]\r\nSAdd=1\r\nSLoad=0\r\n");
  }
  void TearDown() override {
    for (const char* cls : {"KAVSendFile", "KAVGotFile", "KAVFile", "KAVFileDone"})
      for (HWND w : testwin::WindowsOf(GetCurrentProcessId(), cls)) DestroyWindow(w);
    PumpUntil([] { return false; }, 50);
    parlo::TestHooks() = parlo::Hooks();
  }

  // Source files in "src" listed in a ".kfl" loaded when the send-files dialog opens.
  std::vector<std::string> Sources(const std::vector<std::pair<std::string, std::string>>& files) {
    CreateDirectoryA((dir_ / "src").c_str(), nullptr);
    std::vector<std::string> paths;
    for (const auto& f : files) {
      dir_.Write("src\\" + f.first, f.second);
      paths.push_back(dir_ / ("src\\" + f.first));
    }
    const auto list = talk::ListFileBytes(true, "four files", paths);
    dir_.Write("files.kfl", std::string(list.begin(), list.end()));
    dir_.Write("KAV.ini", "[Xfer]\r\nSAdd=1\r\nSLoad=1\r\nLastListPath=" + dir_.path() +
                              "\\\r\nLastListFile=files.kfl\r\n");
    return paths;
  }

  // Opens a send-files dialog to a member on loopback, with the queue of `count` files.
  HWND SendDialog(int count) {
    DC_SendFiles(testrec::Member(5, "bravo", kLoopback), kOwnNumber, nullptr);
    HWND send = WaitWindowOf("KAVSendFile");
    if (send && count > 0) PumpUntil([&] { return Rows(send) == count; });
    return send;
  }

  // Shows an offer that came on `socket` from member `number` called `nick`.
  HWND ShowOffer(SOCKET socket, uint32_t number, const char* nick, const std::string& payload, void* event) {
    record_ = OfferRecord(number, payload);
    GOT_CHAT_INFO_STRUCT info = {};
    info.sender = testrec::Member(number, nick, kLoopback);
    info.ownNumber = kOwnNumber;
    info.socket = socket;
    info.packet = record_.data();
    DC_ShowFile(&info, event);
    return WaitWindowOf("KAVGotFile");
  }

  // An offer of `count` files and `bytes` from a raw peer, shown; the test keeps the peer's end.
  HWND OfferFrom(testwin::Pair* sender, uint32_t number, const char* nick, uint32_t bytes, uint32_t count,
                 void* event) {
    if (!sender->ok()) return nullptr;
    const auto offer = talk::OfferPayload(bytes, count, "x");
    return ShowOffer(sender->ReleaseOurs(), number, nick, std::string(offer.begin(), offer.end()), event);
  }

  // The connection the send-files dialog opens to the member's port.
  bool AcceptCall(testwin::Socket* peer) {
    peer->Reset(listener_.Accept(20000, testwin::Waiting::kPumping));
    return peer->get() != INVALID_SOCKET;
  }

  testwin::TempDir dir_{true};
  testwin::Listener listener_;
  std::vector<uint8_t> record_;
};

TEST_F(FilesTest, OfferListAcceptAndEveryByteArrives) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty.bin", ""},
      {"odd.bin", RandomBytes(2041, 1)},
      {"two.exe", RandomBytes(4080, 2)},
      {"big.bin", RandomBytes(700 * 1024 + 5, 3)},
  };
  Sources(files);
  HWND send = SendDialog(4);
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(ItemText(send, IDC_FILE_COUNT), "4 Files");
  EXPECT_EQ(ItemText(send, IDC_FILE_DESCRIPTION), "four files");
  Click(send, IDC_FILE_SEND);

  testwin::Socket call;
  ASSERT_TRUE(AcceptCall(&call));
  std::string offer;
  wire::Frame header;
  ASSERT_EQ(NextType(call.get(), &offer, &header), PK_FILE_OFFER);
  EXPECT_TRUE(header.extended);
  EXPECT_EQ(header.extra1, static_cast<int32_t>(kOwnNumber));
  EXPECT_EQ(ItemText(send, IDC_STATUS), "Sent File Info. Waiting for Reply...");

  void* event = reinterpret_cast<void*>(0x4001);
  HWND got = ShowOffer(call.Release(), 5, "alpha", offer, event);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(ItemText(got, IDC_FILE_COUNT), "4 Files");
  EXPECT_EQ(ItemText(got, IDC_FILE_TOTAL), talk::FormatSize(2041 + 4080 + 700 * 1024 + 5));
  EXPECT_EQ(ItemText(got, IDC_FILE_DESCRIPTION), "four files");
  const std::string saveTo = dir_.path() + "\\Received Files\\alpha\\";
  EXPECT_EQ(ItemText(got, IDC_FILE_FOLDER), saveTo);

  Click(got, IDC_FILE_REQUEST);
  EXPECT_TRUE(PumpUntil([&] { return Rows(got) == 4 && ItemText(got, IDC_STATUS) == "Ready."; }));
  EXPECT_EQ(ItemText(send, IDC_STATUS), "Done Sending. Waiting for reply...");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(got, IDC_FILE_REQUEST)));  // once per offer

  boxwatch::BoxWatcher allSent("(KAV) File Xfer", "OK", std::chrono::seconds(60));
  Click(got, IDC_ACCEPT);
  HWND done = WaitWindowOf("KAVFileDone");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(ItemText(done, IDC_DONE_FOLDER), saveTo);
  const boxwatch::Box box = allSent.WaitPumping();
  EXPECT_TRUE(box.found);
  EXPECT_EQ(box.text, "All Files Sent.");

  // The finished dialog offers every file that arrived; a program opens only once the member
  // says so.
  HWND names = GetDlgItem(done, IDC_DONE_FILES);
  ASSERT_EQ(SendMessageA(names, CB_GETCOUNT, 0, 0), 4);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(done, IDC_DONE_OPEN)));
  SendMessageA(names, CB_SETCURSEL, 2, 0);
  {
    boxwatch::BoxWatcher ask("(KAV) File Transfer Finished", "No");
    Click(done, IDC_DONE_OPEN);
    const boxwatch::Box asked = ask.Wait();
    EXPECT_TRUE(asked.found);
    EXPECT_NE(asked.text.find("two.exe is a program"), std::string::npos) << asked.text;
  }
  EXPECT_EQ(g_kills[event], 1);

  for (const auto& f : files) EXPECT_TRUE(testwin::FileText(saveTo + f.first) == f.second) << f.first;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((saveTo + "*.part").c_str(), &found);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "a temporary name left behind";
  if (h != INVALID_HANDLE_VALUE) FindClose(h);

  const auto windows = testwin::WindowsOf(GetCurrentProcessId(), "KAVFile");
  ASSERT_EQ(windows.size(), 2u);
  for (HWND w : windows) EXPECT_EQ(ItemText(w, IDCANCEL), "Leave");
  for (HWND w : windows) {
    EXPECT_EQ(ItemText(w, IDC_XFER_INDEX), "4/4");
    EXPECT_EQ(ItemText(w, IDC_XFER_BYTES_LEFT), "0 bytes");
    EXPECT_EQ(ItemText(w, IDC_XFER_MARK), kPeerMarkClear) << "both sides, reached in clear";
  }

  // The chat inside the window goes both ways, key by key.
  HWND sender = GetWindowTextLengthA(windows[0]) > 0 && ItemText(windows[0], IDC_NICK_GOT) == "bravo" ? windows[0]
                                                                                                     : windows[1];
  HWND receiver = sender == windows[0] ? windows[1] : windows[0];
  SetFocus(GetDlgItem(sender, IDC_XFER_CHAT_TYPING));
  Key(GetDlgItem(sender, IDC_XFER_CHAT_TYPING), 'G');
  Key(GetDlgItem(sender, IDC_XFER_CHAT_TYPING), 'G');
  EXPECT_TRUE(PumpUntil([&] { return ItemText(receiver, IDC_XFER_CHAT_DISPLAY) == "gg"; }))
      << ItemText(receiver, IDC_XFER_CHAT_DISPLAY);
}

TEST_F(FilesTest, HostileNamesAndSizesNeverEscapeOrReplace) {
  testwin::Pair sender;
  ASSERT_TRUE(sender.ok());
  const auto offer = talk::OfferPayload(100, 5, "x");
  HWND got = ShowOffer(sender.ReleaseOurs(), 9, "..\\..\\x", std::string(offer.begin(), offer.end()),
                       reinterpret_cast<void*>(0x4002));
  ASSERT_NE(got, nullptr);
  const std::string saveTo = dir_.path() + "\\Received Files\\_.._x\\";
  ASSERT_EQ(ItemText(got, IDC_FILE_FOLDER), saveTo);
  ASSERT_TRUE(testwin::PutFile(saveTo + "keep.txt", "old"));
  Click(got, IDC_ACCEPT);
  ASSERT_EQ(NextType(sender.peer), PK_FILE_ACCEPTED);

  // A name with folder parts lands by its last component inside the save folder.
  ASSERT_TRUE(SendFrame(sender.peer, PK_XFER_ENTRY, StartBytes(100, 5, "..\\..\\evil.txt", 5)));
  ASSERT_EQ(NextType(sender.peer), PK_XFER_NEXT);
  ASSERT_TRUE(SendFrame(sender.peer, PK_XFER_LAST, "hello"));
  ASSERT_EQ(NextType(sender.peer), PK_XFER_LAST);
  // A file of the same name as one already there: both are kept.
  ASSERT_TRUE(SendFrame(sender.peer, PK_XFER_NEXT, FindBytes("keep.txt", 3)));
  ASSERT_EQ(NextType(sender.peer), PK_XFER_NEXT);
  ASSERT_TRUE(SendFrame(sender.peer, PK_XFER_LAST, "new"));
  ASSERT_EQ(NextType(sender.peer), PK_XFER_LAST);
  // More than announced: refused, kept under its temporary name only; the transfer ends.
  {
    boxwatch::BoxWatcher error("KAV Error");
    ASSERT_TRUE(SendFrame(sender.peer, PK_XFER_NEXT, FindBytes("short.txt", 2)));
    ASSERT_EQ(NextType(sender.peer), PK_XFER_NEXT);
    ASSERT_TRUE(SendFrame(sender.peer, PK_XFER_LAST, "toolong"));
    std::string code;
    ASSERT_EQ(NextType(sender.peer, &code), PK_XFER_ERROR);
    EXPECT_EQ(code, std::string("\x0a\0\0\0", 4));
    EXPECT_NE(error.WaitPumping().text.find("More data came than was announced"), std::string::npos);
  }
  EXPECT_EQ(testwin::FileText(saveTo + "evil.txt"), "hello");
  EXPECT_EQ(testwin::FileText(saveTo + "keep.txt"), "old");
  EXPECT_EQ(testwin::FileText(saveTo + "keep (2).txt"), "new");
  EXPECT_FALSE(testwin::Exists(saveTo + "short.txt"));
  EXPECT_TRUE(testwin::Exists(saveTo + "short.txt.part"));
  EXPECT_FALSE(testwin::Exists(dir_ / "evil.txt"));
  EXPECT_FALSE(testwin::Exists(dir_ / "Received Files\\evil.txt"));
}

// The file window's boxes: a hostile sender's name makes one open, and the window closes
// while it is open. Nothing may run in the closed window once the box is dismissed.
TEST_F(FilesTest, ABoxNeverReturnsIntoAClosedWindow) {
  testwin::Pair sender;
  HWND got = OfferFrom(&sender, 9, "hostile", 1, 1, reinterpret_cast<void*>(0x4010));
  ASSERT_NE(got, nullptr);
  Click(got, IDC_ACCEPT);
  ASSERT_EQ(NextType(sender.peer), PK_FILE_ACCEPTED);
  HWND xfer = WaitWindowOf("KAVFile");
  ASSERT_NE(xfer, nullptr);

  std::atomic<bool> done{false};
  std::string text;
  bool closedUnderTheBox = false;
  std::thread user([&] {
    HWND box = nullptr;
    for (int i = 0; i < 1000 && !(box = boxwatch::FindBox("KAV Error")); ++i) Sleep(20);
    if (box) {
      text = boxwatch::ReadBox(box).text;
      PostMessageA(xfer, WM_CLOSE, 0, 0);  // the user leaves while the box is open
      for (int i = 0; i < 500 && IsWindow(xfer); ++i) Sleep(20);
      closedUnderTheBox = !IsWindow(xfer);
      if (IsWindow(box)) boxwatch::PressButton(box, "OK");
    }
    done = true;
  });
  ASSERT_TRUE(SendFrame(sender.peer, PK_XFER_ENTRY, StartBytes(1, 1, "CON", 1)));
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 30000));
  user.join();
  PumpUntil([] { return false; }, 200);  // whatever would still run after the box
  EXPECT_NE(text.find("Could not create file."), std::string::npos) << text;
  EXPECT_TRUE(closedUnderTheBox);
  EXPECT_EQ(NextType(sender.peer), PK_XFER_ERROR);
}

// What the member accepted binds the sender: the offer's bytes, and the listed names.
TEST_F(FilesTest, TheSenderIsHeldToTheAcceptedOffer) {
  struct Case {
    const char* name;
    uint32_t bytes, count;
    std::vector<std::pair<std::string, uint32_t>> listed;
    std::string start;
    const char* box;
  } cases[] = {
      {"more bytes than offered", 3, 1, {}, StartBytes(5000, 1, "big.bin", 5000),
       "more bytes than the 3 bytes you accepted (big.bin, 4.88KB)"},
      {"a name not in the list", 3, 1, {{"a.txt", 3}}, StartBytes(3, 1, "evil.exe", 3),
       "a file that was not in the list you accepted (evil.exe, 3 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testwin::Pair sender;
    HWND got = OfferFrom(&sender, 9, "held", c.bytes, c.count, reinterpret_cast<void*>(0x4011));
    ASSERT_NE(got, nullptr);
    const std::string saveTo = ItemText(got, IDC_FILE_FOLDER);
    if (!c.listed.empty()) {
      Click(got, IDC_FILE_REQUEST);
      ASSERT_EQ(NextType(sender.peer), PK_LIST_REQUEST);
      for (const auto& f : c.listed) {
        ASSERT_TRUE(SendFrame(sender.peer, PK_XFER_ENTRY, FindBytes(f.first, f.second)));
        ASSERT_EQ(NextType(sender.peer), PK_XFER_ENTRY);
      }
      ASSERT_TRUE(SendFrame(sender.peer, PK_XFER_LAST));
      ASSERT_TRUE(PumpUntil([&] { return ItemText(got, IDC_STATUS) == "Ready."; }));
    }
    Click(got, IDC_ACCEPT);
    ASSERT_EQ(NextType(sender.peer), PK_FILE_ACCEPTED);
    boxwatch::BoxWatcher error("KAV Error");
    ASSERT_TRUE(SendFrame(sender.peer, PK_XFER_ENTRY, c.start));
    EXPECT_EQ(NextType(sender.peer), PK_XFER_ERROR);
    EXPECT_NE(error.WaitPumping().text.find(c.box), std::string::npos);
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((saveTo + "*").c_str(), &found);
    int files = 0;
    if (h != INVALID_HANDLE_VALUE) {
      do files += (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
      while (FindNextFileA(h, &found));
      FindClose(h);
    }
    EXPECT_EQ(files, 0);
    for (HWND w : testwin::WindowsOf(GetCurrentProcessId(), "KAVFile")) DestroyWindow(w);
  }
}

// The folder chosen for a member is found by its number in a section of its own: a nickname
// that names an option of "Xfer" neither reads nor writes it.
TEST_F(FilesTest, ANicknameNeverSteersTheSaveFolder) {
  const std::string ini = dir_ / "KAV.ini";
  dir_.Write("KAV.ini", "[Xfer]\r\nSAdd=1\r\nSLoad=0\r\nLastPath=" + dir_.path() + "\\src\\\r\n[XferFolders]\r\n12=" +
                            dir_.path() + "\\mine\\\r\n");
  const struct {
    uint32_t number;
    const char* nick;
    std::string folder;
  } cases[] = {
      {9, "LastPath", dir_.path() + "\\Received Files\\LastPath\\"},
      {10, "SLoad", dir_.path() + "\\Received Files\\SLoad\\"},
      {12, "anyone", dir_.path() + "\\mine\\"},  // the folder chosen for member 12
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nick);
    testwin::Pair sender;
    HWND got = OfferFrom(&sender, c.number, c.nick, 1, 1, reinterpret_cast<void*>(0x4012));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(ItemText(got, IDC_FILE_FOLDER), c.folder);
    Click(got, IDCANCEL);
    char value[MAX_PATH] = {};
    GetPrivateProfileStringA("Xfer", "LastPath", "", value, sizeof value, ini.c_str());
    EXPECT_EQ(std::string(value), dir_.path() + "\\src\\");
    GetPrivateProfileStringA("Xfer", "SLoad", "", value, sizeof value, ini.c_str());
    EXPECT_EQ(std::string(value), "0");
  }
}

// A save folder whose path leaves no room for a file is refused with a box; the files never
// land in the program's folder instead.
TEST_F(FilesTest, ASaveFolderTooLongIsRefused) {
  std::string deep = dir_.path();
  while (deep.size() < 225) {
    deep += "\\dddddddddddddddddddd";
    ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr));
  }
  char before[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof before, before);
  ASSERT_TRUE(SetCurrentDirectoryA(deep.c_str()));
  testwin::Pair sender;
  HWND got = OfferFrom(&sender, 9, "averyveryverylongnickname", 1, 1, reinterpret_cast<void*>(0x4013));
  SetCurrentDirectoryA(before);
  ASSERT_NE(got, nullptr);
  boxwatch::BoxWatcher box("(KAV) File Xfer");
  Click(got, IDC_ACCEPT);
  EXPECT_NE(box.WaitPumping().text.find("too long"), std::string::npos);
  EXPECT_TRUE(IsWindow(got));  // open still, for another folder to be chosen
  EXPECT_TRUE(testwin::WindowsOf(GetCurrentProcessId(), "KAVFile").empty());
}

TEST_F(FilesTest, ASenderThatVanishesMidFileLeavesOnlyAPartFile) {
  testwin::Pair sender;
  ASSERT_TRUE(sender.ok());
  const auto offer = talk::OfferPayload(5000, 1, "x");
  HWND got = ShowOffer(sender.ReleaseOurs(), 9, "gone", std::string(offer.begin(), offer.end()),
                       reinterpret_cast<void*>(0x4003));
  ASSERT_NE(got, nullptr);
  const std::string saveTo = ItemText(got, IDC_FILE_FOLDER);
  Click(got, IDC_ACCEPT);
  ASSERT_EQ(NextType(sender.peer), PK_FILE_ACCEPTED);
  ASSERT_TRUE(SendFrame(sender.peer, PK_XFER_ENTRY, StartBytes(5000, 1, "half.bin", 5000)));
  ASSERT_EQ(NextType(sender.peer), PK_XFER_NEXT);
  ASSERT_TRUE(SendFrame(sender.peer, PK_XFER_BLOCK, std::string(2040, 'h')));
  ASSERT_EQ(NextType(sender.peer), PK_XFER_BLOCK);

  boxwatch::BoxWatcher closed("(KAV) File Xfer");
  closesocket(sender.ReleasePeer());
  HWND xfer = WaitWindowOf("KAVFile");
  ASSERT_NE(xfer, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return ItemText(xfer, IDC_XFER_CHAT_STATUS) == "gone (User Disconnected)"; }));
  EXPECT_EQ(closed.WaitPumping().text, "Other party has closed connection.");
  EXPECT_TRUE(IsWindow(xfer));  // the window stays until its user leaves
  EXPECT_FALSE(testwin::Exists(saveTo + "half.bin"));
  EXPECT_EQ(testwin::FileSize(saveTo + "half.bin.part"), 2040);
}

TEST_F(FilesTest, DeclinedOffer) {
  Sources({{"a.txt", "abc"}});
  HWND send = SendDialog(1);
  ASSERT_NE(send, nullptr);
  Click(send, IDC_FILE_SEND);
  testwin::Socket receiver;
  ASSERT_TRUE(AcceptCall(&receiver));
  std::string payload;
  ASSERT_EQ(NextType(receiver.get(), &payload), PK_FILE_OFFER);
  talk::Offer offer;
  ASSERT_TRUE(talk::ParseOffer(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), &offer));
  EXPECT_EQ(offer.totalBytes, 3u);
  EXPECT_EQ(offer.fileCount, 1u);
  EXPECT_EQ(offer.description, "four files");
  EXPECT_EQ(payload.size(), 8 + offer.description.size() + 1 + 4);

  boxwatch::BoxWatcher declined("(KAV) File Xfer");
  ASSERT_TRUE(SendFrame(receiver.get(), PK_FILE_DECLINED));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(send); }));
  EXPECT_EQ(declined.WaitPumping().text, "Your file transfer was declined.");
}

TEST_F(FilesTest, ListAndBlocksToAReceiverThatAnswersOneAtATime) {
  Sources({{"empty.bin", ""}, {"odd.bin", RandomBytes(2041, 4)}, {"two.bin", RandomBytes(4080, 5)}});
  HWND send = SendDialog(3);
  ASSERT_NE(send, nullptr);
  // Sorting changes what is shown, never the order in which files travel.
  ClickHeader(send, 2);
  EXPECT_EQ(Names(send), (std::vector<std::string>{"two.bin", "odd.bin", "empty.bin"}));
  ClickHeader(send, 2);
  EXPECT_EQ(Names(send), (std::vector<std::string>{"empty.bin", "odd.bin", "two.bin"}));
  ClickHeader(send, 0);
  EXPECT_EQ(Names(send), (std::vector<std::string>{"two.bin", "odd.bin", "empty.bin"}));
  Click(send, IDC_FILE_SEND);
  testwin::Socket receiver;
  ASSERT_TRUE(AcceptCall(&receiver));
  ASSERT_EQ(NextType(receiver.get()), PK_FILE_OFFER);

  // The list: one entry per answer, in the order of the queue, then its end.
  ASSERT_TRUE(SendFrame(receiver.get(), PK_LIST_REQUEST));
  std::vector<std::string> listed;
  for (;;) {
    std::string entry;
    const uint16_t type = NextType(receiver.get(), &entry);
    if (type != PK_XFER_ENTRY) {
      EXPECT_EQ(type, PK_XFER_LAST);
      break;
    }
    talk::FindRecord f;
    ASSERT_TRUE(talk::ReadFindRecord(reinterpret_cast<const uint8_t*>(entry.data()), entry.size(), &f));
    listed.push_back(f.name);
    ASSERT_TRUE(SendFrame(receiver.get(), PK_XFER_ENTRY));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"empty.bin", "odd.bin", "two.bin"}));

  boxwatch::BoxWatcher allSent("(KAV) File Xfer");
  ASSERT_TRUE(SendFrame(receiver.get(), PK_FILE_ACCEPTED));
  std::string start;
  ASSERT_EQ(NextType(receiver.get(), &start), PK_XFER_ENTRY);
  ASSERT_EQ(start.size(), talk::kStartSize);
  // Each file: ready, then every block answered only after it was read.
  std::vector<std::vector<size_t>> blocks;
  for (int file = 0; file < 3; ++file) {
    if (file > 0) {
      std::string next;
      ASSERT_EQ(NextType(receiver.get(), &next), PK_XFER_NEXT);
      EXPECT_EQ(next.size(), talk::kFindRecordSize);
    }
    ASSERT_TRUE(SendFrame(receiver.get(), PK_XFER_NEXT));
    blocks.emplace_back();
    for (;;) {
      std::string data;
      const uint16_t type = NextType(receiver.get(), &data);
      ASSERT_TRUE(type == PK_XFER_BLOCK || type == PK_XFER_LAST) << type;
      blocks.back().push_back(data.size());
      ASSERT_TRUE(SendFrame(receiver.get(), type));
      if (type == PK_XFER_LAST) break;
    }
  }
  EXPECT_EQ(NextType(receiver.get()), PK_XFER_DONE);
  EXPECT_EQ(blocks, (std::vector<std::vector<size_t>>{{0}, {2040, 1}, {2040, 2040, 0}}));
  EXPECT_EQ(allSent.WaitPumping().text, "All Files Sent.");
}

TEST_F(FilesTest, DeletedRowsLeaveTheQueueAndTheTotals) {
  Sources({{"a.txt", "aaaa"}, {"b.txt", "bb"}, {"c.txt", "c"}});
  HWND send = SendDialog(3);
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(ItemText(send, IDC_FILE_TOTAL), "7 bytes");
  HWND list = GetDlgItem(send, IDC_FILE_LIST);
  ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_SetItemState(list, 2, LVIS_SELECTED, LVIS_SELECTED);
  Click(send, IDC_FILE_DELETE);
  EXPECT_EQ(Names(send), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(ItemText(send, IDC_FILE_COUNT), "1 Files");
  EXPECT_EQ(ItemText(send, IDC_FILE_TOTAL), "2 bytes");
}

TEST_F(FilesTest, EmptyQueueIsNotSent) {
  HWND send = SendDialog(0);
  ASSERT_NE(send, nullptr);
  boxwatch::BoxWatcher nothing("(KAV) File Xfer");
  Click(send, IDC_FILE_SEND);
  EXPECT_EQ(nothing.WaitPumping().text, "You have not selected any files to send.");
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(send, IDC_FILE_SEND)));
}

}  // namespace
