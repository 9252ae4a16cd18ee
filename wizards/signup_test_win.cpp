// The registration wizard driven as a member would drive it, under Wine. A UI thread plays
// the client: it owns a host window standing in for the main window, calls DZ_Signup over
// it, and hands server packets to DZ_Message from that window's procedure. The test thread
// types into the pages, presses the wizard's buttons, answers the boxes, and plays the
// server on the other end of a loopback connection.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "proto/records.h"
#include "proto/wire.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/net_win.h"
#include "testing/win/wait_win.h"
#include "wizards/enrol.h"
#include "wizards/resource.h"
#include "wizards/signup_cases.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(10);
constexpr UINT kSendTimeoutMs = 10000;

// The wizard frame's own buttons.
constexpr int kBackButton = 0x3023;
constexpr int kNextButton = 0x3024;
constexpr int kFinishButton = 0x3025;

// The frame buttons a page offers (shown and clickable), as a set.
constexpr int kBack = 1;
constexpr int kNext = 2;
constexpr int kFinish = 4;

const testwin::Winsock g_winsock;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWait) {
  return testwin::WaitUntil(done, limit);
}

// A connected TCP pair on 127.0.0.1: the wizard writes on `client`, the test reads the other end.
class Loopback {
 public:
  bool ok() const { return pair_.ok(); }
  SOCKET client() const { return pair_.ours; }

  // The next whole frame the wizard sent, or false when none came within `limit`.
  bool ReadFrame(uint16_t* type, std::vector<uint8_t>* payload,
                 std::chrono::milliseconds limit = kWait) {
    const auto got = reader_.Next(type, payload, static_cast<DWORD>(limit.count()));
    if (got == testwin::FrameReader::Got::kBad) ADD_FAILURE() << "the wizard sent bytes that are no frame";
    return got == testwin::FrameReader::Got::kFrame;
  }

 private:
  testwin::Pair pair_;
  testwin::FrameReader reader_{pair_.peer};
};

// Messages of the host window, sent from the test thread so the call happens on the UI
// thread as the client's packet dispatch makes it.
constexpr UINT kDeliver = WM_APP + 1;      // lParam: the PACKET_DATA for DZ_Message
constexpr UINT kSignupAgain = WM_APP + 2;  // lParam: a record for a second DZ_Signup

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kDeliver) {
    DZ_Message(*reinterpret_cast<const PACKET_DATA*>(lParam), 0);
    return 1;
  }
  if (message == kSignupAgain) {
    return DZ_Signup(window, reinterpret_cast<USER_INFO_STRUCT*>(lParam), 0) ? 1 : 2;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

const char* HostClass() {
  static const char* name = [] {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = HostProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "EnrolTestHost";
    RegisterClassA(&wc);
    return "EnrolTestHost";
  }();
  return name;
}

PACKET_DATA Packet(uint16_t type, uint16_t length, uint32_t number) {
  PACKET_DATA p = {};
  p.type = type;
  p.length = length;
  std::memcpy(p.payload, &number, sizeof number);
  return p;
}

// The caller's record before DZ_Signup: a pattern, so a record left untouched shows.
USER_INFO_STRUCT Pattern() {
  USER_INFO_STRUCT r;
  std::memset(&r, 0x5A, sizeof r);
  return r;
}

// One DZ_Signup on its own UI thread, and the means to drive it.
class WizardRun {
 public:
  // With a server, the wizard runs as DZ_SignupOn and offers it on its first page.
  explicit WizardRun(UINT_PTR socket, DZ_SERVER* server = nullptr) : record_(Pattern()) {
    ui_ = std::thread([this, socket, server] {
      uiThread_ = GetCurrentThreadId();
      host_ = CreateWindowA(HostClass(), "KAV host", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                            nullptr, GetModuleHandleA(nullptr), nullptr);
      hostReady_ = true;
      outcome_ = server ? DZ_SignupOn(host_, &record_, socket, server)
                        : (DZ_Signup(host_, &record_, socket) ? DZ_FINISHED : DZ_CANCELLED);
      result_ = outcome_ == DZ_FINISHED;
      finished_ = true;
      // Go on serving the host's messages until the test is done with it (bounded).
      testwin::PumpUntil([this] { return stop_.load(); }, kWait);
      DestroyWindow(host_);
    });
    WaitUntil([this] { return hostReady_.load(); });
  }

  ~WizardRun() {
    // A test that failed half-way leaves the wizard open: cancel it and any box it shows.
    WaitUntil([this] {
      if (finished_) return true;
      for (HWND box : Boxes()) PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
      if (HWND frame = FindFrame()) PostMessageA(frame, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return finished_.load();
    });
    if (!finished_) {
      // The UI thread cannot be joined or abandoned safely; end the run rather than hang it.
      fprintf(stderr, "the wizard did not close; stopping the test program\n");
      fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 3);
    }
    stop_ = true;
    ui_.join();
  }

  HWND Host() const { return host_; }
  bool Finished() const { return finished_; }
  BOOL Result() const { return result_; }
  int Outcome() const { return outcome_; }
  const USER_INFO_STRUCT& Record() const { return record_; }

  // The wizard frame of this run: the property sheet on the UI thread.
  HWND FindFrame() const {
    for (HWND w : Dialogs()) {
      if (IsFrame(w)) return w;
    }
    return nullptr;
  }

  // Message boxes the wizard shows on the UI thread.
  std::vector<HWND> Boxes() const {
    std::vector<HWND> boxes;
    for (HWND w : Dialogs()) {
      if (!IsFrame(w)) boxes.push_back(w);
    }
    return boxes;
  }

  HWND Frame() {
    if (frame_ == nullptr || !IsWindow(frame_)) {
      WaitUntil([this] { return (frame_ = FindFrame()) != nullptr; });
    }
    return frame_;
  }

  HWND Page() {
    DWORD_PTR page = 0;
    SendMessageTimeoutA(Frame(), PSM_GETCURRENTPAGEHWND, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                        &page);
    return reinterpret_cast<HWND>(page);
  }

  int Index() {
    HWND page = Page();
    if (page == nullptr) return -1;
    DWORD_PTR index = static_cast<DWORD_PTR>(-1);
    SendMessageTimeoutA(Frame(), PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(page), 0,
                        SMTO_ABORTIFHUNG, kSendTimeoutMs, &index);
    return static_cast<int>(index);
  }

  bool WaitIndex(int index) {
    return WaitUntil([&] { return !finished_ && Index() == index; });
  }

  void Set(int id, const std::string& text) { SetDlgItemTextA(Page(), id, text.c_str()); }

  std::string Text(int id) {
    char text[512] = {};
    GetDlgItemTextA(Page(), id, text, sizeof text);
    return text;
  }

  bool Visible(int id) { return IsWindowVisible(GetDlgItem(Page(), id)) != FALSE; }

  // A frame button as the member sees it: shown and clickable.
  bool Offered(int id) {
    HWND button = GetDlgItem(Frame(), id);
    return IsWindowVisible(button) && IsWindowEnabled(button);
  }

  int Offers() {
    return (Offered(kBackButton) ? kBack : 0) | (Offered(kNextButton) ? kNext : 0) |
           (Offered(kFinishButton) ? kFinish : 0);
  }

  // The page asks for its buttons while it becomes active; wait for them to settle.
  ::testing::AssertionResult WaitOffers(int want) {
    if (WaitUntil([&] { return Offers() == want; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "buttons offered " << Offers() << ", want " << want;
  }

  void Press(int button) { PostMessageA(Frame(), PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0); }

  void Click(int id) {
    HWND page = Page();
    PostMessageA(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
  }

  // Presses Next and waits for the next page.
  bool Next() {
    const int from = Index();
    Press(PSBTN_NEXT);
    return WaitIndex(from + 1);
  }

  // Hands a server packet to DZ_Message on the UI thread, as the client's dispatch does.
  bool Deliver(const PACKET_DATA& packet) {
    DWORD_PTR done = 0;
    return SendMessageTimeoutA(host_, kDeliver, 0, reinterpret_cast<LPARAM>(&packet),
                               SMTO_ABORTIFHUNG, kSendTimeoutMs, &done) != 0 &&
           done == 1;
  }

  bool WaitFinished() {
    return WaitUntil([this] { return finished_.load(); });
  }

  // The status line of the sending page reaching a text.
  bool WaitStatus(const std::string& want) {
    return WaitUntil([&] { return Text(IDC_STATUS) == want; });
  }

 private:
  static bool IsFrame(HWND w) {
    DWORD_PTR page = 0;
    SendMessageTimeoutA(w, PSM_GETCURRENTPAGEHWND, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &page);
    return page != 0;
  }

  // Visible standard dialogs of the UI thread: the frame and any box over it.
  std::vector<HWND> Dialogs() const {
    std::vector<HWND> found;
    EnumThreadWindows(uiThread_, CollectDialog, reinterpret_cast<LPARAM>(&found));
    return found;
  }

  static BOOL CALLBACK CollectDialog(HWND w, LPARAM found) {
    char cls[32] = {};
    GetClassNameA(w, cls, sizeof cls);
    if (std::strcmp(cls, "#32770") == 0 && IsWindowVisible(w)) {
      reinterpret_cast<std::vector<HWND>*>(found)->push_back(w);
    }
    return TRUE;
  }

  USER_INFO_STRUCT record_;
  std::thread ui_;
  DWORD uiThread_ = 0;
  HWND host_ = nullptr;
  HWND frame_ = nullptr;
  std::atomic<bool> hostReady_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> stop_{false};
  std::atomic<BOOL> result_{FALSE};
  std::atomic<int> outcome_{DZ_CANCELLED};
};

// What the member types on the three detail pages.
struct Details {
  std::string email, nick, firstName, lastName;
  std::string password, verify, zip, area;
  std::string city, state, country, phone;
  const char* webPage;  // null: leave the prefilled text
  int gender;
  std::string age;
  uint8_t privacy = 0;  // the two boxes below the names
};

const char* const kExplanations[] = {
    "Welcome to the KAV Registration Wizard. This wizard will quickly and easily help you set "
    "up a new account on KAV. Your #1 source for fun, friends, and firepower.",
    "Most of the information the wizard will ask for is voluntary. The following information is "
    "the most important to make it easier for others to find you online.",
    "The following information is required to create your account. Please remember your "
    "password, it will be linked to the KAV# that you will receive at the end of this wizard.",
    "More optional information you may enter if you wish.",
    "The wizard will now attempt to create your account. Press Next to create your account!",
    "The wizard is now attempting to create your new KAV account!",
    "Enter your KAV# and password to use your existing account.",
};

// Walks from the welcome page to the sending page, checking each page's explanation and
// buttons on the way. Returns false (with a failure recorded) when a page does not come.
bool WalkToSending(WizardRun& run, const Details& d) {
  const int order[] = {0, 1, 2, 3, 4};
  for (int index : order) {
    if (!run.WaitIndex(index)) {
      ADD_FAILURE() << "page " << index << " never became active";
      return false;
    }
    EXPECT_EQ(kExplanations[index], run.Text(IDC_EXPLAIN)) << "page " << index;
    EXPECT_TRUE(run.WaitOffers(index > 0 ? kBack | kNext : kNext)) << "page " << index;
    switch (index) {
      case 1:
        run.Set(IDC_EMAIL, d.email);
        run.Set(IDC_NICK, d.nick);
        run.Set(IDC_FIRST_NAME, d.firstName);
        run.Set(IDC_LAST_NAME, d.lastName);
        CheckDlgButton(run.Page(), IDC_SHARE_EMAIL, (d.privacy & kPrivacyShareEmail) ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(run.Page(), IDC_HIDE_NAMES, (d.privacy & kPrivacyHideNames) ? BST_CHECKED : BST_UNCHECKED);
        break;
      case 2:
        run.Set(IDC_PASSWORD, d.password);
        run.Set(IDC_VERIFY, d.verify);
        run.Set(IDC_ZIP, d.zip);
        run.Set(IDC_AREA, d.area);
        break;
      case 3:
        EXPECT_EQ("http://", run.Text(IDC_WEB_PAGE));
        run.Set(IDC_CITY, d.city);
        run.Set(IDC_STATE, d.state);
        run.Set(IDC_COUNTRY, d.country);
        run.Set(IDC_PHONE, d.phone);
        if (d.webPage) run.Set(IDC_WEB_PAGE, d.webPage);
        SendDlgItemMessageA(run.Page(), IDC_GENDER, CB_SETCURSEL, static_cast<WPARAM>(d.gender), 0);
        run.Set(IDC_AGE, d.age);
        break;
      default:
        break;
    }
    if (!run.Next()) {
      ADD_FAILURE() << "Next on page " << index << " did not go on";
      return false;
    }
  }
  return true;
}

// Reads the signup the wizard sent and checks that it is one 604-byte record.
bool ReadSignup(Loopback& net, USER_INFO_STRUCT* sent) {
  uint16_t type = 0;
  std::vector<uint8_t> payload;
  if (!net.ReadFrame(&type, &payload)) {
    ADD_FAILURE() << "no signup request arrived";
    return false;
  }
  EXPECT_EQ(PK_SIGNUP, type);
  if (payload.size() != sizeof(USER_INFO_STRUCT)) {
    ADD_FAILURE() << "signup payload of " << payload.size() << " bytes";
    return false;
  }
  std::memcpy(sent, payload.data(), sizeof *sent);
  return true;
}

Details Typical() {
  return {"ann@example.com", "Annie", "Ann", "Smith",
          "Secret9", "sECRET9", "  +90210x", "70000",
          "Springfield", "Oregon", "USA", "555-0100",
          nullptr, 2, "34"};
}

// ------------------------------------------------------------------------------------------

struct FlowCase {
  const char* name;
  Details typed;
  USER_INFO_STRUCT want;  // number filled in by the test
};

USER_INFO_STRUCT WantTypical() {
  USER_INFO_STRUCT r = {};
  std::strcpy(r.email, "ann@example.com");
  std::strcpy(r.nick, "Annie");
  std::strcpy(r.firstName, "Ann");
  std::strcpy(r.lastName, "Smith");
  std::strcpy(r.password, "Secret9");
  r.zipCode = 90210;
  r.areaCode = 4464;  // 70000 keeps its low 16 bits
  std::strcpy(r.city, "Springfield");
  std::strcpy(r.stateProvince, "Oregon");
  std::strcpy(r.country, "USA");
  std::strcpy(r.phone, "555-0100");
  std::strcpy(r.webPage, "http://");
  r.gender = 2;
  r.age = 34;
  return r;
}

// Every box filled past its field: each text is cut at its read limit and stays terminated.
Details Overlong() {
  auto s = [](char c, int n) { return std::string(static_cast<size_t>(n), c); };
  static std::string web = "http://" + s('w', 90);
  return {s('e', 60), s('n', 30), s('f', 30), s('l', 30),
          "123456789012", "123456789XYZ", "123456789012", "-99",
          s('c', 40), s('s', 40), s('k', 40), s('p', 30),
          web.c_str(), 1, "12345", kPrivacyShareEmail | kPrivacyHideNames};
}

USER_INFO_STRUCT WantOverlong() {
  USER_INFO_STRUCT r = {};
  std::memset(r.email, 'e', 50);
  std::memset(r.nick, 'n', 20);
  std::memset(r.firstName, 'f', 25);
  std::memset(r.lastName, 'l', 25);
  std::memcpy(r.password, "123456789", 9);  // both read as nine characters, so they match
  r.zipCode = 123456789;
  r.areaCode = -99;
  std::memset(r.city, 'c', 29);
  std::memset(r.stateProvince, 's', 29);
  std::memset(r.country, 'k', 29);
  std::memset(r.phone, 'p', 19);
  std::memcpy(r.webPage, "http://", 7);
  std::memset(r.webPage + 7, 'w', 74 - 7);
  r.gender = 1;
  r.age = 123;  // three characters read
  r.reserved[0] = kPrivacyShareEmail | kPrivacyHideNames;
  return r;
}

class SignupFlow : public ::testing::TestWithParam<int> {};

const FlowCase& Flow(int i) {
  static const FlowCase cases[] = {
      {"typical", Typical(), WantTypical()},
      {"overlong", Overlong(), WantOverlong()},
  };
  return cases[i];
}

void ExpectSameRecord(const USER_INFO_STRUCT& want, const USER_INFO_STRUCT& got) {
  EXPECT_EQ(want.number, got.number);
  EXPECT_STREQ(want.email, got.email);
  EXPECT_STREQ(want.nick, got.nick);
  EXPECT_STREQ(want.firstName, got.firstName);
  EXPECT_STREQ(want.lastName, got.lastName);
  EXPECT_EQ(want.reserved[0], got.reserved[0]) << "what others may see";
  EXPECT_STREQ(want.password, got.password);
  EXPECT_EQ(want.zipCode, got.zipCode);
  EXPECT_EQ(want.areaCode, got.areaCode);
  EXPECT_STREQ(want.city, got.city);
  EXPECT_STREQ(want.stateProvince, got.stateProvince);
  EXPECT_STREQ(want.country, got.country);
  EXPECT_STREQ(want.phone, got.phone);
  EXPECT_STREQ(want.webPage, got.webPage);
  EXPECT_EQ(want.gender, got.gender);
  EXPECT_EQ(want.age, got.age);
  // Every other byte, the padding and the reserved tail included.
  EXPECT_EQ(0, std::memcmp(&want, &got, sizeof want));
}

TEST_P(SignupFlow, SendsTheRecordAndReturnsItWithTheNewNumber) {
  const FlowCase& c = Flow(GetParam());
  Loopback net;
  ASSERT_TRUE(net.ok());
  WizardRun run(net.client());

  HWND frame = run.Frame();
  ASSERT_NE(nullptr, frame);
  char caption[16] = {};
  GetWindowTextA(frame, caption, sizeof caption);
  EXPECT_STREQ(" ", caption);
  // The frame is centred on the work area.
  RECT work = {}, box = {};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  GetWindowRect(frame, &box);
  EXPECT_NEAR((work.left + work.right) / 2, (box.left + box.right) / 2, 2);
  EXPECT_NEAR((work.top + work.bottom) / 2, (box.top + box.bottom) / 2, 2);

  ASSERT_TRUE(WalkToSending(run, c.typed));
  USER_INFO_STRUCT sent;
  ASSERT_TRUE(ReadSignup(net, &sent));
  ExpectSameRecord(c.want, sent);

  // Waiting: a greyed Finish only, no Retry.
  EXPECT_EQ(kExplanations[5], run.Text(IDC_EXPLAIN));
  EXPECT_EQ("Status: Sending Request...", run.Text(IDC_STATUS));
  EXPECT_FALSE(run.Visible(IDC_RETRY));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(frame, kFinishButton)));
  EXPECT_TRUE(run.WaitOffers(0));

  ASSERT_TRUE(run.Deliver(Packet(PK_SIGNUP, 4, 123456)));
  EXPECT_TRUE(run.WaitStatus("Status: Done. Your new KAV# is (123456)"));
  EXPECT_TRUE(run.WaitOffers(kFinish));

  run.Press(PSBTN_FINISH);
  ASSERT_TRUE(run.WaitFinished());
  EXPECT_TRUE(run.Result());
  USER_INFO_STRUCT want = c.want;
  want.number = 123456;
  ExpectSameRecord(want, run.Record());
}

INSTANTIATE_TEST_SUITE_P(Cases, SignupFlow, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(Flow(i.param).name);
                         });

// ------------------------------------------------------------------------------------------

// Presses a button that the page should refuse with an information box; returns its text.
std::string Refused(WizardRun& run, int button) {
  boxwatch::BoxWatcher watch("KAV");
  run.Press(button);
  boxwatch::Box box = watch.Wait();
  EXPECT_TRUE(box.found);
  EXPECT_EQ(std::vector<std::string>{"OK"}, box.buttons);
  return box.text;
}

TEST(SignupPages, RequiredDetailsRefuseWithTheirMessages) {
  Loopback net;
  WizardRun run(net.client());
  ASSERT_TRUE(run.WaitIndex(0));
  ASSERT_TRUE(run.Next());
  run.Set(IDC_EMAIL, "ann@example.com");
  ASSERT_TRUE(run.Next());
  for (const NewAccountCase& c : kNewAccountCases) {
    SCOPED_TRACE(std::string(c.password) + "/" + c.verify + " zip " + c.zip + " area " + c.area);
    ASSERT_TRUE(run.WaitIndex(2));
    run.Set(IDC_PASSWORD, c.password);
    run.Set(IDC_VERIFY, c.verify);
    run.Set(IDC_ZIP, c.zip);
    run.Set(IDC_AREA, c.area);
    if (c.refused) {
      EXPECT_EQ(c.refused, Refused(run, PSBTN_NEXT));
    } else {
      EXPECT_TRUE(run.Next());
      run.Press(PSBTN_BACK);
    }
  }
  // A refused page stayed: one more good Next lands exactly on the next page.
  ASSERT_TRUE(run.WaitIndex(2));
  EXPECT_TRUE(run.Next());
}

TEST(SignupPages, EmptyOptionalDetailsAskFirst) {
  Loopback net;
  WizardRun run(net.client());
  ASSERT_TRUE(run.WaitIndex(0));
  ASSERT_TRUE(run.Next());
  {
    boxwatch::BoxWatcher ask("KAV", "No");
    run.Press(PSBTN_NEXT);
    boxwatch::Box box = ask.Wait();
    ASSERT_TRUE(box.found);
    EXPECT_EQ(
        "If you do not enter any information here, the only way others\ncan find you is if they "
        "know your KAV#.\n\nAre you sure you want to continue?",
        box.text);
    EXPECT_EQ(2u, box.buttons.size());
    EXPECT_NE(box.buttons.end(), std::find(box.buttons.begin(), box.buttons.end(), "Yes"));
    EXPECT_NE(box.buttons.end(), std::find(box.buttons.begin(), box.buttons.end(), "No"));
    EXPECT_TRUE(box.pressed);
  }
  // Any one box filled goes on without asking.
  run.Set(IDC_LAST_NAME, "Smith");
  {
    boxwatch::BoxWatcher none("KAV", "OK", std::chrono::milliseconds(500));
    ASSERT_TRUE(run.Next());
    EXPECT_FALSE(none.Wait().found);
  }
  run.Press(PSBTN_BACK);
  ASSERT_TRUE(run.WaitIndex(1));
  run.Set(IDC_LAST_NAME, "");
  {
    boxwatch::BoxWatcher ask("KAV", "Yes");
    run.Press(PSBTN_NEXT);
    EXPECT_TRUE(ask.Wait().pressed);
  }
  EXPECT_TRUE(run.WaitIndex(2));
}

// The page holds every optional field of the record, and no button that leads nowhere.
TEST(SignupPages, TheMorePageHoldsTheOptionalFieldsAndNoInertButton) {
  Loopback net;
  WizardRun run(net.client());
  ASSERT_TRUE(run.WaitIndex(0));
  ASSERT_TRUE(run.Next());
  run.Set(IDC_NICK, "Annie");
  ASSERT_TRUE(run.Next());
  run.Set(IDC_PASSWORD, "abcd");
  run.Set(IDC_VERIFY, "abcd");
  run.Set(IDC_ZIP, "1");
  run.Set(IDC_AREA, "1");
  ASSERT_TRUE(run.Next());
  HWND page = run.Page();
  for (int id : {IDC_CITY, IDC_STATE, IDC_COUNTRY, IDC_PHONE, IDC_WEB_PAGE, IDC_GENDER, IDC_AGE})
    EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
  EXPECT_EQ(FindWindowExA(page, nullptr, "Button", "Enter More Info About Yourself"), nullptr);
}

TEST(SignupPages, ExistingAccountReturnsOnlyNumberAndPassword) {
  Loopback net;
  WizardRun run(net.client());
  ASSERT_TRUE(run.WaitIndex(0));
  // Details typed and then abandoned by going back to the welcome page do not leave.
  ASSERT_TRUE(run.Next());
  run.Set(IDC_EMAIL, "ann@example.com");
  ASSERT_TRUE(run.Next());
  run.Set(IDC_PASSWORD, "zzzzzzzz");
  run.Set(IDC_VERIFY, "zzzzzzzz");
  run.Set(IDC_ZIP, "90210");
  run.Set(IDC_AREA, "555");
  ASSERT_TRUE(run.Next());
  run.Press(PSBTN_BACK);
  ASSERT_TRUE(run.WaitIndex(2));
  run.Press(PSBTN_BACK);
  ASSERT_TRUE(run.WaitIndex(1));
  run.Press(PSBTN_BACK);
  ASSERT_TRUE(run.WaitIndex(0));

  run.Click(IDC_HAVE_ACCOUNT);
  ASSERT_TRUE(run.WaitIndex(6));
  EXPECT_EQ(kExplanations[6], run.Text(IDC_EXPLAIN));
  EXPECT_TRUE(run.WaitOffers(kFinish));

  struct Case {
    const char* password;
    const char* verify;
    const char* message;
  } refusals[] = {
      {"abc", "abc", "Your password needs to be at least 4 characters."},
      {"abcd", "abcf", "Your passwords do not match."},
  };
  run.Set(IDC_MEMBER_NUMBER, "4711");
  for (const Case& c : refusals) {
    run.Set(IDC_PASSWORD, c.password);
    run.Set(IDC_VERIFY, c.verify);
    EXPECT_EQ(c.message, Refused(run, PSBTN_FINISH)) << c.password << "/" << c.verify;
    EXPECT_FALSE(run.Finished());
  }

  run.Set(IDC_MEMBER_NUMBER, "  4711");
  run.Set(IDC_PASSWORD, "Pass");
  run.Set(IDC_VERIFY, "pASS");
  run.Press(PSBTN_FINISH);
  ASSERT_TRUE(run.WaitFinished());
  EXPECT_TRUE(run.Result());
  USER_INFO_STRUCT want = {};
  want.number = 4711;
  std::strcpy(want.password, "Pass");
  ExpectSameRecord(want, run.Record());

  // Nothing was sent to the server on this path.
  uint16_t type = 0;
  std::vector<uint8_t> payload;
  EXPECT_FALSE(net.ReadFrame(&type, &payload, std::chrono::milliseconds(200)));
}

// ------------------------------------------------------------------------------------------

// Walks a run to the sending page with the typical details and reads its first request.
bool ReachSending(WizardRun& run, Loopback& net, USER_INFO_STRUCT* sent) {
  return WalkToSending(run, Typical()) && ReadSignup(net, sent);
}

TEST(SignupSending, RefusalOffersRetryWhichSendsAgain) {
  Loopback net;
  WizardRun run(net.client());
  USER_INFO_STRUCT first;
  ASSERT_TRUE(ReachSending(run, net, &first));

  // Finish is greyed while no number has come; pressing it anyway does not end the wizard.
  run.Press(PSBTN_FINISH);
  EXPECT_FALSE(WaitUntil([&] { return run.Finished(); }, std::chrono::milliseconds(300)));

  // Refusals: a number of 0, and answers too short to hold a number at all.
  const PACKET_DATA refusals[] = {Packet(PK_SIGNUP, 4, 0), Packet(PK_SIGNUP, 0, 777),
                                  Packet(PK_SIGNUP, 3, 777)};
  for (const PACKET_DATA& reply : refusals) {
    SCOPED_TRACE("reply length " + std::to_string(reply.length));
    ASSERT_TRUE(run.Deliver(reply));
    EXPECT_TRUE(run.WaitStatus("Status: Server Error. Try again later."));
    EXPECT_TRUE(run.Visible(IDC_RETRY));
    EXPECT_TRUE(run.WaitOffers(0));

    run.Click(IDC_RETRY);
    USER_INFO_STRUCT again;
    ASSERT_TRUE(ReadSignup(net, &again));
    EXPECT_EQ(0, std::memcmp(&first, &again, sizeof first));
    EXPECT_TRUE(run.WaitStatus("Status: Sending Request..."));
    EXPECT_FALSE(run.Visible(IDC_RETRY));
  }

  ASSERT_TRUE(run.Deliver(Packet(PK_SIGNUP, 4, 42)));
  EXPECT_TRUE(run.WaitStatus("Status: Done. Your new KAV# is (42)"));
  run.Press(PSBTN_FINISH);
  ASSERT_TRUE(run.WaitFinished());
  EXPECT_TRUE(run.Result());
  EXPECT_EQ(42u, run.Record().number);
}

TEST(SignupSending, CancelAfterTheNumberLeavesTheCallersRecord) {
  Loopback net;
  WizardRun run(net.client());
  USER_INFO_STRUCT sent;
  ASSERT_TRUE(ReachSending(run, net, &sent));
  ASSERT_TRUE(run.Deliver(Packet(PK_SIGNUP, 4, 99)));
  ASSERT_TRUE(run.WaitOffers(kFinish));

  run.Press(PSBTN_CANCEL);
  ASSERT_TRUE(run.WaitFinished());
  EXPECT_FALSE(run.Result());
  const USER_INFO_STRUCT untouched = Pattern();
  EXPECT_EQ(0, std::memcmp(&untouched, &run.Record(), sizeof untouched));
}

TEST(SignupSending, RepliesWithoutASendingPageAreDropped) {
  // No wizard at all.
  for (uint16_t type : {PK_SIGNUP, PK_SEARCH_RESULT, PK_SEARCH_DONE, uint16_t(1250)}) {
    DZ_Message(Packet(type, 4, 5), 0);
  }

  // A wizard whose sending page does not exist yet, and one that has ended.
  Loopback net;
  {
    WizardRun run(net.client());
    ASSERT_TRUE(run.WaitIndex(0));
    ASSERT_TRUE(run.Deliver(Packet(PK_SIGNUP, 4, 5)));
    run.Press(PSBTN_CANCEL);
    ASSERT_TRUE(run.WaitFinished());
    EXPECT_TRUE(run.Deliver(Packet(PK_SIGNUP, 4, 6)));
    EXPECT_FALSE(run.Result());
  }
}

// The first page offers the server the wizard runs on. Another one is checked as the client
// would reach it (tls_peer's servers on loopback), and only one that greets as kavd does ends the
// wizard to go there; the member is told why any other is not taken and stays on the page.
TEST(SignupServer, TheFirstPageTakesAnotherServerOnlyOnceItGreetsAsKav) {
  auto peers = testwin::TlsPeers();
  if (!peers.count("kav")) GTEST_SKIP() << "no tls_peer list in KAV_TLS_PEERS";
  DZ_SERVER server = {};
  std::snprintf(server.host, sizeof server.host, "127.0.0.1");
  server.port = 2600;
  std::snprintf(server.key, sizeof server.key, "%s", peers["kav"].pin.c_str());
  WizardRun run(0, &server);
  ASSERT_TRUE(run.WaitIndex(0));
  EXPECT_EQ(run.Text(IDC_SERVER_HOST), "127.0.0.1");
  EXPECT_EQ(run.Text(IDC_SERVER_PORT), "2600");

  auto tryServer = [&](const std::string& port) {
    const std::string before = run.Text(IDC_SERVER_STATUS);
    SetDlgItemTextA(run.Page(), IDC_SERVER_PORT, port.c_str());
    run.Press(PSBTN_NEXT);
    WaitUntil([&] {
      if (run.Finished()) return true;
      const std::string now = run.Text(IDC_SERVER_STATUS);
      return now != before && now.rfind("Checking", 0) != 0;
    });
    return run.Finished() ? std::string() : run.Text(IDC_SERVER_STATUS);
  };
  const std::string clear = std::to_string(peers["clear"].port), good = std::to_string(peers["good"].port);
  EXPECT_EQ(tryServer(clear), "The server at 127.0.0.1:" + clear + " is not a KAV server.");
  EXPECT_EQ(tryServer(good).rfind("The identity of the server at 127.0.0.1:" + good + " could not be verified: ", 0), 0u)
      << "another key than the pin";
  EXPECT_EQ(run.Index(), 0);
  EXPECT_EQ(tryServer("99999"), "The port is a number from 1 to 65535 (KAV servers use 2600).");
  EXPECT_EQ(tryServer(std::to_string(peers["kav"].port)), "");
  ASSERT_TRUE(run.WaitFinished());
  EXPECT_EQ(run.Outcome(), DZ_SERVER_CHOSEN);
  EXPECT_EQ(std::string(server.host), "127.0.0.1");
  EXPECT_EQ(server.port, peers["kav"].port);
}

TEST(SignupServer, TheServerItRunsOnGoesStraightOn) {
  DZ_SERVER server = {};
  std::snprintf(server.host, sizeof server.host, "kav.example.net");
  server.port = 2600;
  WizardRun run(0, &server);
  ASSERT_TRUE(run.WaitIndex(0));
  SetDlgItemTextA(run.Page(), IDC_SERVER_HOST, " KAV.example.net ");
  EXPECT_TRUE(run.Next()) << "no check, no connection";
}

TEST(SignupOpen, SecondSignupWhileOpenReturnsAtOnce) {
  Loopback net;
  {
    WizardRun run(net.client());
    ASSERT_TRUE(run.WaitIndex(0));
    USER_INFO_STRUCT second = Pattern();
    DWORD_PTR answer = 0;
    const auto start = Clock::now();
    ASSERT_NE(0, SendMessageTimeoutA(run.Host(), kSignupAgain, 0, reinterpret_cast<LPARAM>(&second),
                                     SMTO_ABORTIFHUNG, kSendTimeoutMs, &answer));
    EXPECT_EQ(2u, answer);  // FALSE
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    const USER_INFO_STRUCT untouched = Pattern();
    EXPECT_EQ(0, std::memcmp(&untouched, &second, sizeof second));
    run.Press(PSBTN_CANCEL);
    ASSERT_TRUE(run.WaitFinished());
  }
  // Once closed, the wizard opens again.
  WizardRun again(net.client());
  EXPECT_TRUE(again.WaitIndex(0));
}

TEST(SignupOpen, NullRecordIsRefused) {
  EXPECT_FALSE(DZ_Signup(nullptr, nullptr, 0));
}

}  // namespace
