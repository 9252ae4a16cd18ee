// The search wizard driven as a member would drive it, under Wine. A UI thread plays the
// client: it owns a host window, runs DZ_Find over it and hands the server's results to
// DZ_Message from that window's procedure. The test thread chooses the method, types, presses
// the wizard's buttons, reads the list, and plays the server on a loopback connection. This
// program exports its own DU_AddUser, which the wizard finds when rollo is not loaded.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "proto/records.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/net_win.h"
#include "testing/win/wait_win.h"
#include "wizards/enrol.h"
#include "wizards/resource.h"

namespace {
std::vector<USER_INFO_STRUCT> g_added;  // every DU_AddUser, on the UI thread
std::atomic<int> g_addedCount{0};
std::atomic<uint32_t> g_listed{0};  // the one number the contact list holds already
uint16_t g_listedStatus = 100;
}  // namespace

extern "C" __declspec(dllexport) void DU_AddUser(USER_INFO_STRUCT info, bool loading) {
  if (loading) return;
  g_added.push_back(info);
  ++g_addedCount;
}

// As rollo answers: the status of a listed number, null for one not on the list.
extern "C" __declspec(dllexport) char* DU_GetVar(unsigned long number, unsigned long which) {
  return which == 10 && number != 0 && number == g_listed ? reinterpret_cast<char*>(&g_listedStatus) : nullptr;
}

namespace {

constexpr auto kWait = std::chrono::seconds(10);
const testwin::Winsock g_winsock;

constexpr UINT kDeliver = WM_APP + 1;  // lParam: the PACKET_DATA for DZ_Message
constexpr UINT kFindAgain = WM_APP + 2;

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kDeliver) {
    DZ_Message(*reinterpret_cast<const PACKET_DATA*>(lParam), 0);
    return 1;
  }
  if (message == kFindAgain) return DZ_Find(window, 0) ? 1 : 2;
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeHost() {
  static const bool registered = [] {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = HostProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "FindTestHost";
    return RegisterClassA(&wc) != 0;
  }();
  (void)registered;
  return CreateWindowA("FindTestHost", "KAV host", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                       GetModuleHandleA(nullptr), nullptr);
}

PACKET_DATA Result(uint32_t number, const char* email, const char* nick, const char* first = "",
                   const char* last = "") {
  PACKET_DATA p = {};
  p.type = PK_SEARCH_RESULT;
  p.length = sizeof(SEARCH_INFO_STRUCT);
  SEARCH_INFO_STRUCT s = {};
  s.number = number;
  std::strncpy(s.email, email, sizeof s.email - 1);
  std::strncpy(s.nick, nick, sizeof s.nick - 1);
  std::strncpy(s.firstName, first, sizeof s.firstName - 1);
  std::strncpy(s.lastName, last, sizeof s.lastName - 1);
  std::memcpy(p.payload, &s, sizeof s);
  return p;
}

PACKET_DATA Done() {
  PACKET_DATA p = {};
  p.type = PK_SEARCH_DONE;
  return p;
}

// One DZ_Find on its own UI thread over a loopback connection, and the means to drive it.
class FindRun {
 public:
  // signedIn false: the client has no signed-in connection to give the wizard.
  explicit FindRun(bool signedIn = true) {
    g_added.clear();
    g_addedCount = 0;
    g_listed = 0;
    ui_ = std::thread([this, signedIn] {
      uiThread_ = GetCurrentThreadId();
      host_ = MakeHost();
      ready_ = true;
      result_ = DZ_Find(host_, signedIn ? pair_.ours : 0);
      finished_ = true;
      testwin::PumpUntil([this] { return stop_.load(); }, kWait);
      DestroyWindow(host_);
    });
    testwin::WaitUntil([this] { return ready_.load(); }, kWait);
  }
  ~FindRun() {
    testwin::WaitUntil(
        [this] {
          if (finished_) return true;
          if (HWND box = boxwatch::FindBox("KAV")) PostMessageA(box, WM_COMMAND, IDOK, 0);
          if (HWND f = Frame()) PostMessageA(f, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return finished_.load();
        },
        kWait);
    if (!finished_) {
      fprintf(stderr, "the wizard did not close; stopping the test program\n");
      TerminateProcess(GetCurrentProcess(), 3);
    }
    stop_ = true;
    ui_.join();
  }

  HWND Frame() const {
    HWND found = nullptr;
    EnumThreadWindows(uiThread_, &FindRun::CollectFrame, reinterpret_cast<LPARAM>(&found));
    return found;
  }
  HWND Page() const {
    HWND f = Frame();
    return f ? reinterpret_cast<HWND>(SendMessageA(f, PSM_GETCURRENTPAGEHWND, 0, 0)) : nullptr;
  }
  // The page that holds this control.
  bool WaitPage(int control) {
    return testwin::WaitUntil([&] { return Page() && GetDlgItem(Page(), control); }, kWait);
  }
  void Set(int id, const char* text) { SetDlgItemTextA(Page(), id, text); }
  std::string Text(int id) {
    char t[512] = {};
    GetDlgItemTextA(Page(), id, t, sizeof t);
    return t;
  }
  bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(Page(), id)) != FALSE; }
  void Click(int id) {
    HWND page = Page();
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
  }
  void Choose(int radio) {
    CheckRadioButton(Page(), IDC_BY_EMAIL, IDC_BY_NUMBER, radio);
    Click(radio);
  }
  void Press(int button) { PostMessageA(Frame(), PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0); }
  bool Deliver(const PACKET_DATA& p) {
    DWORD_PTR done = 0;
    return SendMessageTimeoutA(host_, kDeliver, 0, reinterpret_cast<LPARAM>(&p), SMTO_ABORTIFHUNG, 10000, &done) &&
           done == 1;
  }
  // From the criteria page to the results page: a search by nickname, sent and read back.
  bool SearchByNick(const char* nick) {
    if (!WaitPage(IDC_BY_EMAIL)) return false;
    Choose(IDC_BY_NAMES);
    Set(IDC_FIND_NICK, nick);
    Press(PSBTN_NEXT);
    SEARCH_INFO_STRUCT q;
    return ReadSearch(&q) && WaitPage(IDC_RESULTS);
  }
  // The next search the wizard sent.
  bool ReadSearch(SEARCH_INFO_STRUCT* out, DWORD ms = 5000) {
    uint16_t type = 0;
    std::vector<uint8_t> payload;
    if (reader_.Next(&type, &payload, ms) != testwin::FrameReader::Got::kFrame) return false;
    EXPECT_EQ(type, PK_SEARCH);
    EXPECT_EQ(payload.size(), sizeof *out);
    std::memcpy(out, payload.data(), std::min(payload.size(), sizeof *out));
    return true;
  }
  std::vector<std::vector<std::string>> Rows() {
    HWND list = GetDlgItem(Page(), IDC_RESULTS);
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < ListView_GetItemCount(list); ++i) {
      std::vector<std::string> row;
      for (int c = 0; c < 5; ++c) {
        char t[128] = {};
        ListView_GetItemText(list, i, c, t, sizeof t);
        row.push_back(t);
      }
      rows.push_back(row);
    }
    return rows;
  }
  bool Offered(int id) {
    HWND b = GetDlgItem(Frame(), id);
    return IsWindowVisible(b) && IsWindowEnabled(b);
  }
  bool Finished() const { return finished_; }
  BOOL Result() const { return result_; }
  HWND Host() const { return host_; }

 private:
  static BOOL CALLBACK CollectFrame(HWND w, LPARAM out) {
    char cls[32] = {};
    GetClassNameA(w, cls, sizeof cls);
    if (std::strcmp(cls, "#32770") == 0 && IsWindowVisible(w) && SendMessageA(w, PSM_GETCURRENTPAGEHWND, 0, 0)) {
      *reinterpret_cast<HWND*>(out) = w;
      return FALSE;
    }
    return TRUE;
  }

  testwin::Pair pair_;
  testwin::FrameReader reader_{pair_.peer};
  std::thread ui_;
  DWORD uiThread_ = 0;
  HWND host_ = nullptr;
  std::atomic<bool> ready_{false}, finished_{false}, stop_{false};
  std::atomic<BOOL> result_{FALSE};
};

constexpr int kBackButton = 0x3023;
constexpr int kFinishButton = 0x3025;

TEST(SearchWizard, SearchesByTheChosenMethodOnly) {
  FindRun run;
  ASSERT_TRUE(run.WaitPage(IDC_BY_EMAIL));
  EXPECT_EQ(run.Text(IDC_EXPLAIN),
            "Welcome to the KAV Search Wizard. Choose a search method to find users to add to your list.");
  // E-mail chosen at start; the other boxes are disabled.
  EXPECT_TRUE(run.Enabled(IDC_FIND_EMAIL));
  EXPECT_FALSE(run.Enabled(IDC_FIND_NICK));
  EXPECT_FALSE(run.Enabled(IDC_FIND_NUMBER));
  // Names typed, then back to e-mail: only the e-mail is sent.
  run.Choose(IDC_BY_NAMES);
  EXPECT_TRUE(run.Enabled(IDC_FIND_NICK));
  EXPECT_FALSE(run.Enabled(IDC_FIND_EMAIL));
  run.Set(IDC_FIND_NICK, "bo");
  run.Set(IDC_FIND_LAST, "Builder");
  run.Choose(IDC_BY_EMAIL);
  run.Set(IDC_FIND_EMAIL, "bob@example.org");
  run.Press(PSBTN_NEXT);
  SEARCH_INFO_STRUCT q;
  ASSERT_TRUE(run.ReadSearch(&q));
  EXPECT_STREQ(q.email, "bob@example.org");
  EXPECT_STREQ(q.nick, "");
  EXPECT_STREQ(q.lastName, "");
  EXPECT_EQ(q.number, 0u);
  ASSERT_TRUE(run.WaitPage(IDC_RESULTS));
  EXPECT_TRUE(testwin::WaitUntil([&] { return run.Text(IDC_FIND_STATUS) == "Status: Waiting for search data..."; }, kWait));
  EXPECT_FALSE(run.Offered(kFinishButton));
  EXPECT_FALSE(run.Offered(kBackButton));
  // Back is offered once the search is done: a second search by number.
  ASSERT_TRUE(run.Deliver(Done()));
  EXPECT_TRUE(testwin::WaitUntil([&] { return run.Offered(kBackButton); }, kWait));
  run.Press(PSBTN_BACK);
  ASSERT_TRUE(run.WaitPage(IDC_BY_EMAIL));
  run.Choose(IDC_BY_NUMBER);
  run.Set(IDC_FIND_NUMBER, "10001");
  run.Press(PSBTN_NEXT);
  ASSERT_TRUE(run.ReadSearch(&q));
  EXPECT_EQ(q.number, 10001u);
  EXPECT_STREQ(q.email, "");
}

TEST(SearchWizard, AnEmptySearchIsRefused) {
  FindRun run;
  ASSERT_TRUE(run.WaitPage(IDC_BY_EMAIL));
  run.Choose(IDC_BY_NUMBER);
  run.Set(IDC_FIND_NUMBER, "0");
  boxwatch::BoxWatcher watch("KAV");
  run.Press(PSBTN_NEXT);
  const boxwatch::Box box = watch.Wait();
  EXPECT_TRUE(box.found);
  EXPECT_EQ(box.text, "You must enter information into at least one field.");
  SEARCH_INFO_STRUCT q;
  EXPECT_FALSE(run.ReadSearch(&q, 300)) << "nothing was sent";
  EXPECT_TRUE(run.WaitPage(IDC_BY_NUMBER));
}

// A search that ends without a row says why: no match, refused for searching too often, or no
// answer at all (the page's timer, fired here rather than waited for).
TEST(SearchWizard, ASearchWithoutResultsSaysWhy) {
  PACKET_DATA refused = Done();
  refused.length = 1;
  refused.payload[0] = kSearchRefused;
  struct Case {
    const char* what;
    const PACKET_DATA* answer;  // null: none comes
    const char* status;
  } cases[] = {
      {"no match", nullptr, "Status: No members matched your search."},
      {"refused", &refused, "Status: Too many searches in a short time. Wait a few seconds, then go Back and search again."},
      {"no answer", nullptr, "Status: No answer from the KAV server. Go Back to search again."},
  };
  const PACKET_DATA done = Done();
  cases[0].answer = &done;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FindRun run;
    ASSERT_TRUE(run.SearchByNick("zz"));
    if (c.answer) ASSERT_TRUE(run.Deliver(*c.answer));
    else SendMessageA(run.Page(), WM_TIMER, 1, 0);
    EXPECT_TRUE(testwin::WaitUntil([&] { return run.Text(IDC_FIND_STATUS) == c.status; }, kWait))
        << run.Text(IDC_FIND_STATUS);
    EXPECT_TRUE(testwin::WaitUntil([&] { return run.Offered(kFinishButton); }, kWait));
  }
}

TEST(SearchWizard, NotSignedInSaysSoAndSendsNothing) {
  FindRun run(false);
  ASSERT_TRUE(run.WaitPage(IDC_BY_EMAIL));
  run.Set(IDC_FIND_EMAIL, "bob@example.org");
  boxwatch::BoxWatcher watch("KAV");
  run.Press(PSBTN_NEXT);
  const boxwatch::Box box = watch.Wait();
  EXPECT_TRUE(box.found);
  EXPECT_NE(box.text.find("not signed in"), std::string::npos) << box.text;
  EXPECT_TRUE(run.WaitPage(IDC_BY_EMAIL)) << "the criteria page stays";
}

TEST(SearchWizard, ResultsNewestFirstAndSelectedOnesAdded) {
  FindRun run;
  ASSERT_TRUE(run.SearchByNick("b"));
  ASSERT_TRUE(run.Deliver(Result(10001, "a@x.org", "Alpha", "Al", "Pha")));
  ASSERT_TRUE(run.Deliver(Result(10002, "", "B")));  // a one-character nickname
  // A hostile record: no terminators, control characters.
  PACKET_DATA wild = Result(10003, "", "");
  std::memset(wild.payload + 4, 'W', 124);
  wild.payload[60] = '\t';
  ASSERT_TRUE(run.Deliver(wild));
  EXPECT_EQ(run.Text(IDC_FIND_STATUS), "Status: Receiving search info...");
  ASSERT_TRUE(run.Deliver(Done()));
  EXPECT_EQ(run.Text(IDC_FIND_STATUS), "Status: Done searching!");
  EXPECT_TRUE(testwin::WaitUntil([&] { return run.Offered(kFinishButton); }, kWait));

  const auto rows = run.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], "10003");
  EXPECT_EQ(rows[0][1], std::string(50, 'W'));
  EXPECT_EQ(rows[0][2], std::string(5, 'W') + " " + std::string(14, 'W'));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"10002", "", "B", "", ""}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"10001", "a@x.org", "Alpha", "Al", "Pha"}));

  // Select the two lower rows and add them: in list order from the top.
  HWND list = GetDlgItem(run.Page(), IDC_RESULTS);
  ListView_SetItemState(list, 1, LVIS_SELECTED, LVIS_SELECTED);
  ListView_SetItemState(list, 2, LVIS_SELECTED, LVIS_SELECTED);
  run.Click(IDC_ADD_SELECTED);
  EXPECT_EQ(run.Text(IDC_FIND_STATUS), "Status: Added 2 members to your list.");
  ASSERT_EQ(g_addedCount.load(), 2);
  EXPECT_EQ(g_added[0].number, 10002u);
  EXPECT_STREQ(g_added[0].nick, "10002");
  EXPECT_EQ(g_added[1].number, 10001u);
  EXPECT_STREQ(g_added[1].nick, "Alpha");
  EXPECT_STREQ(g_added[1].email, "a@x.org");
  EXPECT_STREQ(g_added[1].lastName, "Pha");
  EXPECT_EQ(run.Rows().size(), 3u) << "the rows stay";

  // Alpha is on the list now: adding again says so and adds nothing.
  g_listed = 10001;
  ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
  ListView_SetItemState(list, 2, LVIS_SELECTED, LVIS_SELECTED);
  run.Click(IDC_ADD_SELECTED);
  EXPECT_EQ(run.Text(IDC_FIND_STATUS), "Status: Alpha is already on your list.");
  EXPECT_EQ(g_addedCount.load(), 2);
  g_listed = 0;

  // A second wizard while this one runs: refused at once.
  DWORD_PTR again = 0;
  ASSERT_TRUE(SendMessageTimeoutA(run.Host(), kFindAgain, 0, 0, SMTO_ABORTIFHUNG, 10000, &again));
  EXPECT_EQ(again, 2u);

  run.Press(PSBTN_FINISH);
  ASSERT_TRUE(testwin::WaitUntil([&] { return run.Finished(); }, kWait));
  EXPECT_TRUE(run.Result());
  // Results after the wizard closed find no page.
  EXPECT_TRUE(run.Deliver(Result(10009, "", "late")));
}

}  // namespace
