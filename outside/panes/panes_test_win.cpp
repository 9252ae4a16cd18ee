// Tests of panes.dll's exports, run in-process under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "outside/panes/dialog_win.h"
#include "outside/panes/panes.h"
#include "proto/strip_cases.h"
#include "testing/win/boxwatch_win.h"

namespace {

HINSTANCE Self() { return GetModuleHandleA(nullptr); }

// The work area of the primary monitor, in screen coordinates like WindowBox, so the two can be
// compared directly.
RECT WorkArea() {
  RECT r = {};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0);
  return r;
}

RECT WindowBox(HWND w) {
  RECT r = {};
  GetWindowRect(w, &r);
  return r;
}

// Messages seen by the test procedures, by message number.
std::map<UINT, int> g_seen;
// Counts the messages that reach OtherProc, so a test can tell which of two procedures a class
// runs.
int g_procB = 0;

// Records each message before the default handling, so messages sent during window creation count
// too. A number never seen reads as 0 through operator[], which lets tests compare without
// checking for the key.
LRESULT CALLBACK CountingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  ++g_seen[m];
  return DefWindowProcA(w, m, wp, lp);
}

LRESULT CALLBACK OtherProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  ++g_procB;
  return DefWindowProcA(w, m, wp, lp);
}

// The client's way of painting its frame.
LRESULT CALLBACK FramedProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // Answering without DefWindowProc keeps the system from drawing its own frame over the one just
  // painted.
  if (m == WM_NCPAINT) {
    DW_PaintNC(w);
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

// Drops whatever the tests left queued, WM_QUIT included, so tests stay independent.
void DrainQueue() {
  MSG msg;
  // PeekMessage reports WM_QUIT like any other message, so the loop runs on past it until the
  // queue is empty.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message != WM_QUIT) DispatchMessageA(&msg);
  }
}

// Shared ground for the tests: DW_Init runs once before any window exists, the message counters
// start each test empty, and windows passed to Keep are destroyed afterwards even when an ASSERT
// leaves the test early. Other globals, such as g_initParam and g_probesAlive, are not reset here;
// the tests that use them set them first.
class Panes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(DW_Init()); }
  void SetUp() override {
    g_seen.clear();
    g_procB = 0;
  }
  void TearDown() override {
    for (HWND w : windows_) {
      // Tests may have destroyed a kept window themselves, and a failed creation leaves a null in
      // the list; IsWindow skips both. The queue is drained only after this loop, so that whatever
      // the destruction posts goes too.
      if (IsWindow(w)) DestroyWindow(w);
    }
    DrainQueue();
  }
  // Hands its argument back so that a creation call can be wrapped in place. Null is accepted.
  HWND Keep(HWND w) {
    windows_.push_back(w);
    return w;
  }
  // A window of the system's STATIC class, for tests that need a window but no procedure of their
  // own. w and h are the outer size, frame included.
  HWND Popup(DWORD style, int w, int h, DWORD exStyle = 0) {
    return Keep(CreateWindowExA(exStyle, "STATIC", "", style, 100, 100, w, h, nullptr, nullptr, Self(), nullptr));
  }

 private:
  std::vector<HWND> windows_;
};

// ---- Dialog templates for the dialog-class tests ----

class DialogTemplate {
 public:
  // Builds a dialog template in memory, in the order the dialog manager reads it: fixed header,
  // menu, class, title, then font size and name, which are expected because DS_SETFONT is set.
  // `items` must equal the number of Edit calls that follow, since the header is written first and
  // not corrected later.
  DialogTemplate(const char* klass, const char* title, WORD items) {
    DLGTEMPLATE t = {};
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT;
    t.cdit = items;
    t.cx = 160;
    t.cy = 60;
    Raw(&t, sizeof t);
    // A single zero word means the dialog has no menu.
    Word(0);
    Text(klass);
    Text(title);
    Word(8);
    Text("MS Shell Dlg");
  }
  // Appends one edit control. Item templates must start on a DWORD boundary, so the bytes so far
  // are padded with zeros first: after 50 bytes, two are added.
  void Edit(WORD id, short x) {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    DLGITEMTEMPLATE it = {};
    it.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
    it.x = x;
    it.y = 10;
    it.cx = 60;
    it.cy = 12;
    it.id = id;
    Raw(&it, sizeof it);
    // 0xFFFF says that the class is given by number instead of by name, and 0x0081 is the number
    // of the edit control.
    Word(0xFFFF);
    Word(0x0081);
    Text("");
    // No creation data follows this item.
    Word(0);
  }
  // Points into the byte vector, so it holds only until the next Edit call or the end of this
  // object.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

 private:
  void Raw(const void* p, size_t n) {
    auto b = static_cast<const unsigned char*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  void Word(WORD w) { Raw(&w, sizeof w); }
  // Templates hold 16-bit characters, so each byte is widened, which is right for ASCII text. The
  // cast to unsigned char keeps bytes from 0x80 up from being sign-extended into 0xFFxx.
  void Text(const char* s) {
    for (; *s; ++s) Word(static_cast<unsigned char>(*s));
    Word(0);
  }
  std::vector<unsigned char> bytes_;
};

// The libraries' own initialisation message of modeless dialogs.
constexpr UINT kMsgInit = WM_USER + 5;
LPARAM g_initParam = 0;

// Answers kMsgInit itself with 1 and keeps its lParam, so a test can check that both argument and
// result pass through the class. The rest gets dialog handling from DefDlgProc.
LRESULT CALLBACK TestDialogProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  ++g_seen[m];
  if (m == kMsgInit) {
    g_initParam = lp;
    return 1;
  }
  return DefDlgProcA(w, m, wp, lp);
}

// Creates a dialog with two edit fields that are tab stops, 1001 and 1002. `klass` must be
// registered beforehand, or the result is null. No DLGPROC is given, so WM_INITDIALOG is not sent,
// and the template has no WS_VISIBLE, so the dialog starts hidden.
HWND MakeDialog(const char* klass) {
  DialogTemplate t(klass, "Test dialog", 2);
  t.Edit(1001, 10);
  t.Edit(1002, 80);
  return CreateDialogIndirectParamA(Self(), t.Get(), nullptr, nullptr, 0);
}

// ---- Registry ----

TEST_F(Panes, RegistryFindsOnlyRegisteredWindowsAndKeepsTheRecordWritable) {
  HWND w = Popup(WS_POPUP, 50, 50);
  int record = 1, replacement = 2;
  EXPECT_EQ(DW_FindDlg(w), nullptr);
  DLG_WINDOW_STRUCT* e = DW_NewDlg(w, &record, nullptr, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(DW_FindDlg(w), e);
  EXPECT_EQ(e->window, w);
  EXPECT_EQ(e->data, &record);
  // Callers read and overwrite the second field in place.
  DW_FindDlg(w)->data = &replacement;
  EXPECT_EQ(DW_FindDlg(w)->data, &replacement);
  // `e` must not be used from here on: the entry it points to ends with this call. A second close
  // finds nothing and reports FALSE.
  EXPECT_TRUE(DW_CloseDlg(w));
  EXPECT_EQ(DW_FindDlg(w), nullptr);
  EXPECT_FALSE(DW_CloseDlg(w));
  EXPECT_EQ(DW_NewDlg(nullptr, &record, nullptr, nullptr), nullptr);
}

TEST_F(Panes, DialogTemplatesNamingTheClassRunItsProcedure) {
  ASSERT_TRUE(DW_CreateDlgClass(Self(), "PanesTestDlg", TestDialogProc));
  g_initParam = 0;
  HWND dlg = Keep(MakeDialog("PanesTestDlg"));
  ASSERT_NE(dlg, nullptr);
  char klass[64] = {};
  GetClassNameA(dlg, klass, sizeof klass);
  EXPECT_STREQ(klass, "PanesTestDlg");
  // Exactly one of each shows that the procedure was in place from the window's first messages,
  // not attached after creation.
  EXPECT_EQ(g_seen[WM_NCCREATE], 1);
  EXPECT_EQ(g_seen[WM_CREATE], 1);
  ASSERT_NE(GetDlgItem(dlg, 1002), nullptr);
  int record = 0;
  EXPECT_EQ(SendMessageA(dlg, kMsgInit, 0, reinterpret_cast<LPARAM>(&record)), 1);
  EXPECT_EQ(g_initParam, reinterpret_cast<LPARAM>(&record));
  // What the procedure leaves to DefDlgProc gets dialog handling.
  SendMessageA(dlg, DM_SETDEFID, 1002, 0);
  // DefDlgProc remembers the id from DM_SETDEFID and returns it in the low word with DC_HASDEFID
  // in the high word. DefWindowProc would answer 0, so this tells the two apart.
  EXPECT_EQ(SendMessageA(dlg, DM_GETDEFID, 0, 0), MAKELRESULT(1002, DC_HASDEFID));
  // Registering the class again (a library loaded twice) is accepted.
  EXPECT_TRUE(DW_CreateDlgClass(Self(), "PanesTestDlg", TestDialogProc));
}

TEST_F(Panes, RegistryEntryEndsWithItsDialog) {
  ASSERT_TRUE(DW_CreateDlgClass(Self(), "PanesTestDlg", TestDialogProc));
  HWND dlg = MakeDialog("PanesTestDlg");
  ASSERT_NE(dlg, nullptr);
  int record = 0;
  DW_NewDlg(dlg, &record, nullptr, nullptr);
  DestroyWindow(dlg);  // without DW_CloseDlg
  // The handle is no longer a window here; it serves only as the key to look for a leftover entry.
  EXPECT_EQ(DW_FindDlg(dlg), nullptr);
}

// ---- The dialog base's framework classes ----

int g_probesAlive = 0;

// A window object as the libraries write them: it says when it was bound and what reached it.
class Probe : public panes::CDialog {
 public:
  // Constructor and destructor keep g_probesAlive balanced, so an object that is leaked or deleted
  // too early shows up in the count.
  Probe() { ++g_probesAlive; }
  ~Probe() override { --g_probesAlive; }
  int inits = 0;
  int initMessagesAfter = 0;  // init messages that came once bound
  using CDialog::SetText;
  using CDialog::TextOf;

 protected:
  void OnInit() override { ++inits; }
  // The init message that binds the object does not pass through here. That is why the binding
  // test expects 1 after sending two with an object.
  LRESULT WindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kMsgInit) ++initMessagesAfter;
    return CDialog::WindowMessage(message, wParam, lParam);
  }
};

// Made from its record, as parlo's windows are, and registered under it.
class RecordProbe : public Probe {
 public:
  // The record is borrowed: it must outlive the window, and the probe does not delete it.
  explicit RecordProbe(int* record) : record_(record) {}
  // Here the init message carries the record in its lParam, not a finished object as with a plain
  // Probe, so the window object is made on the spot. It then belongs to the window, while the
  // record stays with its owner.
  template <class T>
  static CDialog* Adopt(LPARAM init) {
    return new T(reinterpret_cast<int*>(init));
  }

 protected:
  // Puts the record into the registry entry's `data`, where a plain Probe has the object itself.
  void* RegistryRecord() override { return record_; }

 private:
  int* record_;
};

TEST_F(Panes, DialogBaseBindsAtTheInitMessageAndDeletesWithTheWindow) {
  ASSERT_TRUE(panes::CDialog::RegisterClasses(Self(), {{"PanesBaseDlg", &panes::CDialog::ProcOf<Probe, kMsgInit>}}));
  g_probesAlive = 0;
  HWND dlg = Keep(MakeDialog("PanesBaseDlg"));
  ASSERT_NE(dlg, nullptr);
  SendMessageA(dlg, kMsgInit, 0, 0);  // no object: nothing to bind
  EXPECT_EQ(panes::CDialog::Bound(dlg), nullptr);
  EXPECT_EQ(DW_FindDlg(dlg), nullptr);

  // There is no matching delete: once the init message has bound it, the window deletes the
  // object.
  auto* probe = new Probe;
  SendMessageA(dlg, kMsgInit, 0, reinterpret_cast<LPARAM>(probe));
  EXPECT_EQ(panes::CDialog::Bound(dlg), probe);
  EXPECT_EQ(probe->Window(), dlg);
  EXPECT_EQ(probe->inits, 1);
  ASSERT_NE(DW_FindDlg(dlg), nullptr) << "entered in the registry, so the loop gives it its keyboard";
  EXPECT_EQ(DW_FindDlg(dlg)->data, probe);
  // A second init message is an ordinary message of the bound object.
  SendMessageA(dlg, kMsgInit, 0, reinterpret_cast<LPARAM>(probe));
  EXPECT_EQ(probe->inits, 1);
  EXPECT_EQ(probe->initMessagesAfter, 1);

  // `probe` dangles after this line, so the checks that follow use only the counter and the
  // registry.
  DestroyWindow(dlg);
  EXPECT_EQ(g_probesAlive, 0) << "the window owns its object";
  EXPECT_EQ(DW_FindDlg(dlg), nullptr);
}

TEST_F(Panes, DialogBaseMakesARecordWindowFromItsRecordAndRegistersTheRecord) {
  ASSERT_TRUE(panes::CDialog::RegisterClasses(
      Self(), {{"PanesRecordDlg", &panes::CDialog::ProcOf<RecordProbe, kMsgInit>}}));
  g_probesAlive = 0;
  HWND dlg = Keep(MakeDialog("PanesRecordDlg"));
  ASSERT_NE(dlg, nullptr);
  int record = 7;
  SendMessageA(dlg, kMsgInit, 0, reinterpret_cast<LPARAM>(&record));
  // The test made no object itself, so the one alive was created from the record by the init
  // message.
  EXPECT_EQ(g_probesAlive, 1);
  ASSERT_NE(panes::CDialog::Bound(dlg), nullptr);
  ASSERT_NE(DW_FindDlg(dlg), nullptr);
  EXPECT_EQ(DW_FindDlg(dlg)->data, &record);
  DestroyWindow(dlg);
  EXPECT_EQ(g_probesAlive, 0);
}

TEST_F(Panes, DialogBaseOpenWithoutAWindowDeletesTheObject) {
  g_probesAlive = 0;
  // Open takes over the new object even when it fails. Without a window to delete it later, Open
  // has to do so itself, and the count returns to 0.
  EXPECT_EQ(panes::CDialog::Open(Self(), 4242, new Probe, kMsgInit), nullptr) << "no such template";
  EXPECT_EQ(g_probesAlive, 0);
}

TEST_F(Panes, DialogBaseControlTextIsReadWhole) {
  ASSERT_TRUE(panes::CDialog::RegisterClasses(Self(), {{"PanesBaseDlg", &panes::CDialog::ProcOf<Probe, kMsgInit>}}));
  HWND dlg = Keep(MakeDialog("PanesBaseDlg"));
  ASSERT_NE(dlg, nullptr);
  auto* probe = new Probe;
  SendMessageA(dlg, kMsgInit, 0, reinterpret_cast<LPARAM>(probe));
  // The lengths cover an empty text, a single character and one of 5000, which a short fixed
  // buffer would cut.
  for (const std::string& text : {std::string(), std::string("x"), std::string(5000, 'k')}) {
    probe->SetText(1002, text);
    EXPECT_EQ(probe->TextOf(1002), text) << text.size() << " characters";
  }
  EXPECT_EQ(probe->TextOf(4242), "") << "no such control";
}

// ---- Message loop ----

TEST_F(Panes, LoopDispatchesPendingMessagesAndReturnsTheQuitCode) {
  HWND w = Keep(DW_CreateMain("PanesTestLoop", CountingProc, 10, 10, 199, 200, Self()));
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < 3; ++i) PostMessageA(w, WM_APP + 1, 0, 0);
  // The quit is only a flag on the queue, delivered once no posted messages are left. The three
  // messages above are therefore dispatched before the loop ends with code 7.
  PostQuitMessage(7);
  EXPECT_EQ(DW_MSGLoop(), 7);
  EXPECT_EQ(g_seen[WM_APP + 1], 3);
}

TEST_F(Panes, IdleProcessesPendingMessagesAndKeepsTheQuitForTheLoop) {
  HWND w = Keep(DW_CreateMain("PanesTestIdle", CountingProc, 10, 10, 199, 200, Self()));
  ASSERT_NE(w, nullptr);
  // Clears what creating the window left behind, so that the first DW_Idle meets no quit and must
  // return TRUE.
  DrainQueue();
  EXPECT_TRUE(DW_Idle());
  for (int i = 0; i < 4; ++i) PostMessageA(w, WM_APP + 2, 0, 0);
  PostQuitMessage(5);
  EXPECT_FALSE(DW_Idle());
  EXPECT_EQ(g_seen[WM_APP + 2], 4);
  MSG quit = {};
  // The filter lets only WM_QUIT through, so this finds the quit that DW_Idle posted again, with
  // its code 5 intact.
  ASSERT_TRUE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit was swallowed";
  EXPECT_EQ(quit.wParam, 5u);
}

// Sends the same Tab key to a registered and an unregistered dialog. Registered, the loop treats
// it as navigation and the focus moves from 1001 to 1002; unregistered, the edit field gets the
// key as an ordinary message and keeps the focus.
TEST_F(Panes, LoopGivesRegisteredDialogsTheirKeyboard) {
  ASSERT_TRUE(DW_CreateDlgClass(Self(), "PanesTestDlg", TestDialogProc));
  struct Case {
    bool registered;
    int focusId;  // where Tab leaves the focus
  };
  for (Case c : {Case{true, 1002}, Case{false, 1001}}) {
    SCOPED_TRACE(c.registered ? "registered" : "not registered");
    HWND dlg = Keep(MakeDialog("PanesTestDlg"));
    ASSERT_NE(dlg, nullptr);
    int record = 0;
    if (c.registered) DW_NewDlg(dlg, &record, nullptr, nullptr);
    ShowWindow(dlg, SW_SHOW);
    HWND first = GetDlgItem(dlg, 1001);
    SetFocus(first);
    ASSERT_EQ(GetFocus(), first);
    // Posted to the field that has the focus, as a real key press would be, and queued ahead of
    // the quit so that the loop handles it before returning.
    PostMessageA(first, WM_KEYDOWN, VK_TAB, 1);
    PostQuitMessage(0);
    EXPECT_EQ(DW_MSGLoop(), 0);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, c.focusId));
    // Ends this round's dialog, and its registry entry with it, before the next case makes its
    // own.
    DestroyWindow(dlg);
  }
}

// ---- Main window ----

TEST_F(Panes, MainWindowWithoutStoredPlacementGoesRightOfTheWorkArea) {
  // x, y and height are left to the framework, but the width of 199 is given and must be kept
  // instead of the default 200. By PlaceMain's arithmetic, the expected height of 420 needs a work
  // area at least 420 + 2 * 16 = 452 high.
  HWND w = Keep(DW_CreateMain("PanesTestMainA", CountingProc, -1, -1, 199, -1, Self()));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsWindowVisible(w));
  RECT r = WindowBox(w), work = WorkArea();
  EXPECT_EQ(r.right - r.left, 199);
  EXPECT_EQ(r.bottom - r.top, 420);
  EXPECT_GE(r.left, work.left + (work.right - work.left) / 2);
  EXPECT_LE(r.right, work.right);
  EXPECT_GE(r.top, work.top);
  EXPECT_LE(r.bottom, work.bottom);
  // Every message reaches the caller's procedure, from the first one on.
  EXPECT_EQ(g_seen[WM_NCCREATE], 1);
  EXPECT_EQ(g_seen[WM_CREATE], 1);
  EXPECT_GT(g_seen[WM_SHOWWINDOW], 0);
  LONG_PTR style = GetWindowLongPtrA(w, GWL_STYLE);
  EXPECT_EQ(style & WS_POPUP, static_cast<LONG_PTR>(WS_POPUP));
  // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME; comparing with 0 requires both to
  // be absent.
  EXPECT_EQ(style & WS_CAPTION, 0);
  EXPECT_NE(GetClassLongPtrA(w, GCL_STYLE) & CS_DBLCLKS, 0u);
  char klass[32] = {};
  GetClassNameA(w, klass, sizeof klass);
  EXPECT_STREQ(klass, "PanesTestMainA");
}

TEST_F(Panes, MainWindowHonoursStoredPlacement) {
  struct Case {
    int x, y, h;
  };
  int n = 0;
  // The second case lies partly above and left of the screen origin. Only -1 means "not stored",
  // so -150 and -4 must come through unchanged.
  for (Case c : {Case{30, 40, 300}, Case{-150, -4, 600}}) {
    // Each case gets a class name of its own, so neither depends on a class registered by the
    // other.
    std::string klass = "PanesTestStored" + std::to_string(n++);
    HWND w = Keep(DW_CreateMain(klass.c_str(), CountingProc, c.x, c.y, 199, c.h, Self()));
    ASSERT_NE(w, nullptr);
    RECT r = WindowBox(w);
    EXPECT_EQ(r.left, c.x);
    EXPECT_EQ(r.top, c.y);
    EXPECT_EQ(r.right - r.left, 199);
    EXPECT_EQ(r.bottom - r.top, c.h);
  }
}

TEST_F(Panes, MainClassRegisteredAgainUsesTheNewProcedure) {
  HWND first = DW_CreateMain("PanesTestMainC", CountingProc, 10, 10, 199, 100, Self());
  ASSERT_NE(first, nullptr);
  // The first window is gone before its class name is used again. The count in g_procB then shows
  // that the second window's messages reach OtherProc and not the procedure registered first.
  DestroyWindow(first);
  HWND second = Keep(DW_CreateMain("PanesTestMainC", OtherProc, 10, 10, 199, 100, Self()));
  ASSERT_NE(second, nullptr);
  EXPECT_GT(g_procB, 0);
  EXPECT_EQ(DW_CreateMain(nullptr, OtherProc, 0, 0, 10, 10, Self()), nullptr);
  EXPECT_EQ(DW_CreateMain("PanesTestMainD", nullptr, 0, 0, 10, 10, Self()), nullptr);
}

TEST_F(Panes, CenterPutsTheWindowInTheMiddleOfTheWorkArea) {
  HWND w = Popup(WS_POPUP | WS_VISIBLE, 200, 100);
  ASSERT_TRUE(DW_Center(w, TRUE));
  RECT r = WindowBox(w), work = WorkArea();
  EXPECT_EQ(r.right - r.left, 200);
  // The margins may differ by one pixel when the space left over is odd: in an area 1025 wide, 825
  // remain and split into 412 and 413.
  EXPECT_NEAR(r.left - work.left, work.right - r.right, 1);
  EXPECT_NEAR(r.top - work.top, work.bottom - r.bottom, 1);
  EXPECT_FALSE(DW_Center(nullptr, TRUE));
}

// ---- Shape and frames ----

TEST_F(Panes, ReRoundCutsTheCornersAtTheCurrentSize) {
  HWND w = Popup(WS_POPUP | WS_VISIBLE, 200, 150);
  // Two sizes in turn show that the shape follows the current size and is not left over from an
  // earlier call.
  for (SIZE size : {SIZE{200, 150}, SIZE{300, 220}}) {
    SetWindowPos(w, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(DW_ReRound(w));
    // GetWindowRgn copies into a region that already exists, so an empty one is made for it. The
    // copy is the test's own and is deleted below.
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(w, rgn), ERROR);
    EXPECT_FALSE(PtInRegion(rgn, 0, 0));
    EXPECT_FALSE(PtInRegion(rgn, size.cx - 1, size.cy - 1));
    // The middles of the top and right edges must stay inside the shape while the corners are cut;
    // the point beyond the right edge checks that the shape is not wider than the window.
    EXPECT_TRUE(PtInRegion(rgn, size.cx / 2, 0));
    EXPECT_TRUE(PtInRegion(rgn, size.cx - 1, size.cy / 2));
    EXPECT_FALSE(PtInRegion(rgn, size.cx + 1, size.cy / 2));
    DeleteObject(rgn);
  }
  EXPECT_FALSE(DW_ReRound(nullptr));
}

TEST_F(Panes, PaintNCDrawsTheMainWindowFrame) {
  HWND w = Keep(DW_CreateMain("PanesTestFramed", FramedProc, 50, 50, 199, 300, Self()));
  ASSERT_NE(w, nullptr);
  DW_Idle();
  RECT c = {};
  GetClientRect(w, &c);
  // Turns the client rectangle into screen coordinates, so that the difference from the window's
  // left edge is the width of the frame.
  MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&c), 2);
  RECT r = WindowBox(w);
  int band = c.left - r.left;
  ASSERT_GE(band, 2) << "the main window has a sizing frame";
  ASSERT_TRUE(DW_PaintNC(w));
  int mid = (r.bottom - r.top) / 2;
  // Activation changes make the system draw its frame; the procedure's one must come back.
  for (BOOL active : {TRUE, FALSE, TRUE}) {
    SCOPED_TRACE(active ? "after activation" : "after deactivation");
    SendMessageA(w, WM_NCACTIVATE, active, 0);
    // A window DC has its origin at the window's outer corner, frame included. Column 0 is thus
    // the outermost line of the frame and band - 1 the last one before the client area.
    HDC dc = GetWindowDC(w);
    EXPECT_EQ(GetPixel(dc, 0, mid), RGB(128, 128, 128));
    EXPECT_EQ(GetPixel(dc, band - 1, mid), RGB(0, 128, 0));
    ReleaseDC(w, dc);
  }
  EXPECT_FALSE(DW_PaintNC(nullptr));
}

TEST_F(Panes, PaintMenuNCFramesTheWindowOfTheSurface) {
  struct Case {
    const char* name;
    DWORD style;
  };
  // Tool windows, like menus: the frame is the window's own, not a window manager's.
  for (Case k : {Case{"own border", WS_POPUP | WS_VISIBLE | WS_DLGFRAME},
                 Case{"no border: edge drawn inside", WS_POPUP | WS_VISIBLE}}) {
    SCOPED_TRACE(k.name);
    HWND w = Popup(k.style, 120, 200, WS_EX_TOOLWINDOW);
    DW_Idle();
    HDC item = GetDC(w);
    RECT all = {0, 0, 400, 400};
    HBRUSH own = CreateSolidBrush(RGB(10, 20, 30));
    // Fills the client area with a colour the frame does not use, so the pixel checks below can
    // tell what DW_PaintMenuNC painted over.
    FillRect(item, &all, own);  // the items' painting
    DeleteObject(own);
    // Called while `item` is still the window's DC, because the window to be framed is found
    // through it.
    ASSERT_TRUE(DW_PaintMenuNC(item));
    ReleaseDC(w, item);
    RECT c = {};
    GetClientRect(w, &c);
    MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&c), 2);
    // 0 for the window without a border; the width of an edge is then used as the band.
    int nc = c.left - WindowBox(w).left;
    // The band covers the window's frame (or an edge's width) and the client's first pixel.
    int inner = nc > 0 ? nc : GetSystemMetrics(SM_CXEDGE);
    HDC dc = GetWindowDC(w);
    EXPECT_EQ(GetPixel(dc, 0, 100), RGB(128, 128, 128));
    EXPECT_EQ(GetPixel(dc, 60, 0), RGB(128, 128, 128));
    // Column `inner` is still part of the band. Without a border and with an edge 2 pixels wide,
    // columns 0 to 2 are frame and column 3 keeps the items' colour.
    EXPECT_EQ(GetPixel(dc, inner, 100), RGB(0, 128, 0));
    EXPECT_EQ(GetPixel(dc, inner + 1, 100), RGB(10, 20, 30)) << "inside the band the items stay";
    ReleaseDC(w, dc);
  }
  // A memory DC belongs to no window, so there is nothing to frame.
  HDC memory = CreateCompatibleDC(nullptr);
  EXPECT_FALSE(DW_PaintMenuNC(memory));
  DeleteDC(memory);
  EXPECT_FALSE(DW_PaintMenuNC(nullptr));
}

// ---- Balloon ----

SIZE BalloonSize(const char* text) {
  HWND tip = DW_ShowBalloon(text);
  // A failed balloon counts as 0 x 0, which the check for a width above 0 then reports.
  if (tip == nullptr) return {0, 0};
  RECT r = WindowBox(tip);
  DestroyWindow(tip);
  return {r.right - r.left, r.bottom - r.top};
}

TEST_F(Panes, BalloonIsATopmostTipSizedToItsText) {
  HWND tip = DW_ShowBalloon("Scroll Contact List Up");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_NE(GetWindowLongPtrA(tip, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  char text[64] = {};
  GetWindowTextA(tip, text, sizeof text);
  EXPECT_STREQ(text, "Scroll Contact List Up");
  RECT r = WindowBox(tip), work = WorkArea();
  EXPECT_GE(r.left, work.left);
  EXPECT_GE(r.top, work.top);
  EXPECT_LE(r.right, work.right);
  EXPECT_LE(r.bottom, work.bottom);
  DestroyWindow(tip);

  SIZE shortOne = BalloonSize("Exit");
  SIZE longOne = BalloonSize("Available/Connect and a good deal more");
  SIZE twoLines = BalloonSize("Bob (KAV#: 1234)\nLast Ping: 120 MS");
  SIZE oneLine = BalloonSize("Bob (KAV#: 1234)");
  // Two runs of 200 letters with a blank between them, each run far wider than 300 pixels, so
  // breaking at the blank alone is not enough. The limit of 320 leaves 20 pixels for what
  // surrounds the text. The temporary string lives until the call returns.
  SIZE wrapped = BalloonSize(std::string(400, 'w').insert(200, " ").c_str());
  EXPECT_GT(shortOne.cx, 0);
  EXPECT_GT(longOne.cx, shortOne.cx);
  EXPECT_EQ(longOne.cy, shortOne.cy);
  EXPECT_GT(twoLines.cy, oneLine.cy);
  EXPECT_LE(wrapped.cx, 320);
  EXPECT_GT(wrapped.cy, oneLine.cy);
}

// ---- Information box and the box watcher ----

TEST_F(Panes, InfoBoxShowsCaptionTextAndOkAndReturnsWhenDismissed) {
  // The watcher must be set up before the box opens: DW_Info returns only once the box is
  // dismissed, so nothing after it could press the button.
  boxwatch::BoxWatcher watch("About KAV", "OK");
  int result = DW_Info("About KAV", "KAV build 146\r\nAll rights reserved.", nullptr);
  boxwatch::Box box = watch.Wait();
  ASSERT_TRUE(box.found);
  EXPECT_TRUE(box.pressed);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(box.className, "PanesInfoBox");
  EXPECT_EQ(box.text, "KAV build 146\r\nAll rights reserved.");
  EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
  // The box has to be gone when DW_Info returns, not merely hidden behind a result.
  EXPECT_EQ(boxwatch::FindBox("About KAV"), nullptr);
}

TEST_F(Panes, InfoBoxAcceptsAnIconAndEmptyTexts) {
  boxwatch::BoxWatcher watch("", "OK");
  HICON icon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_WARNING));
  // Null caption and text are shown as empty ones, which is why the watcher looks for an empty
  // caption.
  EXPECT_EQ(DW_Info(nullptr, nullptr, icon), IDOK);
  boxwatch::Box box = watch.Wait();
  EXPECT_TRUE(box.found);
  EXPECT_EQ(box.text, "");
}

TEST_F(Panes, WatcherAnswersStandardMessageBoxes) {
  struct Case {
    const char* caption;
    const char* text;
    UINT flags;
    const char* button;
    int result;
    std::vector<std::string> buttons;
  };
  // The last row asks for "&yes" and expects the button "Yes": the watcher matches buttons without
  // regard to case or the mnemonic sign.
  const Case cases[] = {
      {"KAV Error", "Could not load RICHED32.DLL.", MB_OK | MB_ICONSTOP, "OK", IDOK, {"OK"}},
      {"KAV", "Do you want to quit KAV?", MB_YESNO | MB_ICONQUESTION, "No", IDNO, {"Yes", "No"}},
      {"KAV", "Do you want to quit KAV?", MB_YESNO | MB_ICONQUESTION, "&yes", IDYES, {"Yes", "No"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caption) + " / " + c.button);
    boxwatch::BoxWatcher watch(c.caption, c.button);
    int result = MessageBoxA(nullptr, c.text, c.caption, c.flags);
    boxwatch::Box box = watch.Wait();
    ASSERT_TRUE(box.found);
    EXPECT_TRUE(box.pressed);
    EXPECT_EQ(result, c.result);
    // The class name of the system's own dialogs, unlike the "PanesInfoBox" of DW_Info.
    EXPECT_EQ(box.className, "#32770");
    EXPECT_EQ(box.caption, c.caption);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.buttons, c.buttons);
  }
}

TEST_F(Panes, WatcherNeverLeavesABoxOpen) {
  // A missing button: the box is still dismissed, and the watcher says it was not pressed.
  boxwatch::BoxWatcher wrong("KAV", "Maybe");
  EXPECT_EQ(MessageBoxA(nullptr, "Saved.", "KAV", MB_OK), IDOK);
  boxwatch::Box box = wrong.Wait();
  EXPECT_TRUE(box.found);
  EXPECT_FALSE(box.pressed);
  // No box at all: the watcher gives up in time.
  auto start = std::chrono::steady_clock::now();
  boxwatch::BoxWatcher none("No Such Box", "OK", std::chrono::milliseconds(200));
  EXPECT_FALSE(none.Wait().found);
  // The bound is far above the 200 ms wait, so a slow machine passes while a watcher that hangs on
  // does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ---- Text services ----

FILETIME FromTicks(unsigned long long ticks) {
  FILETIME ft;
  // A FILETIME holds its 64-bit count in two halves; the cast keeps the low 32 bits and the shift
  // brings down the high ones.
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

FILETIME FromSystem(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
  SYSTEMTIME st = {};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  FILETIME ft = {};
  SystemTimeToFileTime(&st, &ft);
  return ft;
}

// Mirrors the rule that the date part has no blank of its own: a locale that writes "11. 6. 1998"
// must come out as "11.6.1998".
std::string WithoutBlanks(std::string s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

TEST_F(Panes, FormatFTGivesLocalDateOneSpaceAndLocalTime) {
  const FILETIME times[] = {
      FromSystem(1998, 6, 11, 15, 5, 9),
      FromSystem(2000, 1, 1, 0, 0, 0),
      FromSystem(2024, 2, 29, 23, 59, 59),
      FromTicks(0),  // the first instant a FILETIME can hold
  };
  for (const FILETIME& ft : times) {
    // What the user's locale makes of the same local time.
    FILETIME localFt = {};
    SYSTEMTIME local = {};
    // This conversion applies the present offset from UTC, even to a date in the other half of the
    // year. The expected text must take this route, or it could differ by an hour from the
    // export's.
    ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &localFt));
    ASSERT_TRUE(FileTimeToSystemTime(&localFt, &local));
    char date[100] = {}, time[100] = {};
    ASSERT_GT(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, date, sizeof date), 0);
    ASSERT_GT(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &local, nullptr, time, sizeof time), 0);
    SCOPED_TRACE(std::string(date) + " " + time);

    char out[120];
    // The buffer is 20 bytes longer than the 100 that are promised, and the filling shows whether
    // anything was written there.
    std::memset(out, '#', sizeof out);
    DW_FormatFT(ft, out);
    // strnlen stops at 100, so a missing terminator gives a length of 100 and fails the next check
    // instead of reading on.
    std::string text(out, strnlen(out, 100));
    ASSERT_LT(text.size(), 100u);
    EXPECT_EQ(std::string(out + 100, 20), std::string(20, '#')) << "wrote past 100 bytes";
    size_t space = text.find(' ');
    ASSERT_NE(space, std::string::npos);
    EXPECT_EQ(text.substr(0, space), WithoutBlanks(date));
    // Compared unchanged, since the time may hold blanks of its own, as in "3:05:09 PM"; only the
    // first space separates the two parts.
    EXPECT_EQ(text.substr(space + 1), time);
  }
}

TEST_F(Panes, FormatFTOfAnImpossibleTime) {
  char out[100];
  // With its top bit set, the value is beyond what FileTimeToSystemTime accepts, so there is no
  // date to format.
  DW_FormatFT(FromTicks(0xFFFFFFFFFFFFFFFFull), out);
  EXPECT_STREQ(out, "N/A N/A");
}

TEST_F(Panes, StripExportCleansFieldsInPlace) {
  for (const StripCase& c : kStripCases) {
    SCOPED_TRACE(c.name);
    // The field sits between guard bytes that must survive.
    std::vector<char> buffer(c.field.size() + 2, '\x7f');
    std::memcpy(buffer.data() + 1, c.field.data(), c.field.size());
    // The export is told only of the field itself: for a field of 5 bytes the buffer has 7, and
    // the first and last must stay 0x7f.
    DW_Strip(buffer.data() + 1, c.field.size());
    EXPECT_EQ(buffer.front(), '\x7f');
    EXPECT_EQ(buffer.back(), '\x7f');
    std::string field(buffer.data() + 1, c.field.size());
    // Compares the whole field, not just the visible text: a field of 8 that shows 3 characters
    // must end in 5 zero bytes. `shown` must not be longer than the field, or the subtraction
    // wraps around.
    EXPECT_EQ(field, c.shown + std::string(c.field.size() - c.shown.size(), '\0'));
  }
}

}  // namespace
