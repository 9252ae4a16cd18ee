// The away-message editor and the news dialog, driven as the member would: a second thread
// finds the modal dialog, reads what it shows, types into it and presses its buttons; the
// files in the scratch folder are checked afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "roster/rollo.h"
#include "roster/test_win.h"
#include "testing/win/boxwatch_win.h"

namespace {

using namespace rollo_wintest;

constexpr int kEdit = 1022;
constexpr int kRetire = 1012;

struct Seen {
  bool found = false;
  std::string caption;
  std::string shown;  // the edit's text when the dialog came up
  std::vector<std::string> buttons;
};

// Waits (bounded) for a dialog with this caption, lets `act` work on it, then presses
// `button`, or, when button is empty, closes it with its close box. A dialog that comes only
// after the wait is over counts as not found but is still closed (for up to a minute more,
// while nobody waits for the driver), so a slow dialog fails its test without hanging it.
class DialogDriver {
 public:
  DialogDriver(std::string caption, std::string button, std::function<void(HWND)> act = nullptr,
               std::chrono::milliseconds timeout = std::chrono::seconds(10))
      : caption_(std::move(caption)), button_(std::move(button)), act_(std::move(act)), timeout_(timeout),
        thread_([this] { Run(); }) {}
  ~DialogDriver() { Wait(); }
  Seen Wait() {
    waiting_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  void Run() {
    const auto start = std::chrono::steady_clock::now();
    HWND box = nullptr;
    while ((box = boxwatch::FindBox(caption_, "#32770")) == nullptr) {
      const auto waited = std::chrono::steady_clock::now() - start;
      if (waited >= timeout_ && (waiting_ || waited >= timeout_ + std::chrono::seconds(60))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool late = std::chrono::steady_clock::now() - start >= timeout_;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (late) {
      PostMessageA(box, WM_CLOSE, 0, 0);
      return;
    }
    seen_.found = true;
    const boxwatch::Box read = boxwatch::ReadBox(box);
    seen_.caption = read.caption;
    seen_.buttons = read.buttons;
    std::string text(70000, '\0');
    text.resize(static_cast<size_t>(GetDlgItemTextA(box, kEdit, &text[0], static_cast<int>(text.size()))));
    seen_.shown = text;
    if (act_) act_(box);
    if (button_.empty() || !boxwatch::PressButton(box, button_)) PostMessageA(box, WM_CLOSE, 0, 0);
  }

  std::string caption_, button_;
  std::function<void(HWND)> act_;
  std::chrono::milliseconds timeout_;
  std::atomic<bool> waiting_{false};
  Seen seen_;
  std::thread thread_;
};

std::function<void(HWND)> Type(const std::string& text) {
  return [text](HWND box) { SetDlgItemTextA(box, kEdit, text.c_str()); };
}

std::string Padded(const std::string& text) { return text + std::string(250 - text.size(), '\0'); }

class AwayEditor : public ScratchTest {};

TEST_F(AwayEditor, ContinueWritesExactly250Bytes) {
  DialogDriver driver("KAV - Set Away Message", "Continue", Type("hello"));
  EXPECT_EQ(DU_EditAway(400), 10);
  const Seen seen = driver.Wait();
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.shown, "");  // no file yet
  EXPECT_EQ(seen.buttons, (std::vector<std::string>{"Continue", "Cancel"}));
  EXPECT_EQ(FileText(".\\data\\away.msg"), Padded("hello"));
  EXPECT_EQ(FileText(".\\data\\na.msg"), "<missing>");
}

TEST_F(AwayEditor, ShowsTheKindsOwnFile) {
  struct Case {
    unsigned short kind;
    const char* away;  // null: no file
    const char* na;
    const char* caption;
    std::string shown;
  } cases[] = {
      {400, "gone fishing", nullptr, "KAV - Set Away Message", "gone fishing"},
      {500, "gone fishing", nullptr, "KAV - Set N/A Message", ""},
      {500, nullptr, "back monday\r\nmaybe", "KAV - Set N/A Message", "back monday\r\nmaybe"},
      {777, "gone fishing", "back monday", "(KAV) Away Message", ""},
  };
  CreateDirectoryA("data", nullptr);
  for (const auto& c : cases) {
    DeleteFileA(".\\data\\away.msg");
    DeleteFileA(".\\data\\na.msg");
    if (c.away) PutFile(".\\data\\away.msg", Padded(c.away));
    if (c.na) PutFile(".\\data\\na.msg", Padded(c.na));
    DialogDriver driver(c.caption, "Cancel");
    EXPECT_EQ(DU_EditAway(c.kind), 50) << c.kind;
    const Seen seen = driver.Wait();
    ASSERT_TRUE(seen.found) << c.caption;
    EXPECT_EQ(seen.shown, c.shown) << c.kind;
  }
}

TEST_F(AwayEditor, CancelAndCloseLeaveTheFile) {
  CreateDirectoryA("data", nullptr);
  const std::string before = Padded("old words");
  PutFile(".\\data\\na.msg", before);
  for (const char* button : {"Cancel", ""}) {
    DialogDriver driver("KAV - Set N/A Message", button, Type("new words"));
    EXPECT_EQ(DU_EditAway(500), 50) << button;
    EXPECT_TRUE(driver.Wait().found);
    EXPECT_EQ(FileText(".\\data\\na.msg"), before) << button;
  }
}

TEST_F(AwayEditor, LongOrDamagedFilesAndTexts) {
  CreateDirectoryA("data", nullptr);
  // A file longer than 250 bytes: only its first 250 are shown.
  PutFile(".\\data\\away.msg", std::string(600, 'y'));
  {
    DialogDriver driver("KAV - Set Away Message", "Continue", Type(std::string(400, 'x')));
    EXPECT_EQ(DU_EditAway(400), 10);
    EXPECT_EQ(driver.Wait().shown, std::string(250, 'y'));
  }
  // However much was typed, the file keeps 249 characters and ends within its 250 bytes.
  EXPECT_EQ(FileText(".\\data\\away.msg"), Padded(std::string(249, 'x')));
  // Binary rubbish: shown up to its first zero byte, and saved back as a proper file.
  PutFile(".\\data\\away.msg", std::string("ab\x01\x7f\0\xff\xfe", 7));
  {
    DialogDriver driver("KAV - Set Away Message", "Continue");
    EXPECT_EQ(DU_EditAway(400), 10);
    EXPECT_EQ(driver.Wait().shown, "ab\x01\x7f");
  }
  EXPECT_EQ(FileText(".\\data\\away.msg"), Padded("ab\x01\x7f"));
}

TEST_F(AwayEditor, UnknownKindWritesNothingButConfirms) {
  DialogDriver driver("(KAV) Away Message", "Continue", Type("where am i"));
  EXPECT_EQ(DU_EditAway(300), 10);
  EXPECT_TRUE(driver.Wait().found);
  EXPECT_EQ(FileText(".\\data\\away.msg"), "<missing>");
  EXPECT_EQ(FileText(".\\data\\na.msg"), "<missing>");
}

// --- News ------------------------------------------------------------------------------------

class News : public ScratchTest {};

std::function<void(HWND)> Tick() {
  return [](HWND box) { SendDlgItemMessageA(box, kRetire, BM_SETCHECK, BST_CHECKED, 0); };
}

TEST_F(News, NoNewsShowsNothing) {
  DialogDriver driver("[KAV] News", "Continue", nullptr, std::chrono::milliseconds(500));
  DU_ShowNews();  // returns at once
  // Nothing came up within the driver's wait.
  EXPECT_FALSE(driver.Wait().found);
}

TEST_F(News, ShownWholeAndKeptUnlessTicked) {
  std::string text;
  while (text.size() < 2500) text += "News line " + std::to_string(text.size()) + "\r\n";
  text.resize(2500);
  PutFile("news.dat", text);
  {
    DialogDriver driver("[KAV] News", "Continue");
    DU_ShowNews();
    const Seen seen = driver.Wait();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.shown, text);
    EXPECT_EQ(seen.buttons, (std::vector<std::string>{"Don't show this again till next update", "Continue"}));
  }
  EXPECT_EQ(FileText("news.dat"), text);
  EXPECT_EQ(FileText("news.old"), "<missing>");
}

TEST_F(News, TickedItIsRetiredToNewsOld) {
  PutFile("news.dat", "fresh news\r\n");
  PutFile("news.old", "stale news\r\n");
  for (const char* button : {"Continue", ""}) {  // the button, or the close box
    PutFile("news.dat", "fresh news\r\n");
    DialogDriver driver("[KAV] News", button, Tick());
    DU_ShowNews();
    EXPECT_TRUE(driver.Wait().found) << button;
    EXPECT_EQ(FileText("news.dat"), "<missing>") << button;
    EXPECT_EQ(FileText("news.old"), "fresh news\r\n") << button;
  }
  DialogDriver none("[KAV] News", "Continue", nullptr, std::chrono::milliseconds(500));
  DU_ShowNews();
  EXPECT_FALSE(none.Wait().found);
}

TEST_F(News, HugeOrBinaryNewsIsShownInPart) {
  std::string huge;
  while (huge.size() < 3 * 1024 * 1024) huge += std::string(78, 'h') + "\r\n";
  huge[1500] = '\0';  // ends the second chunk's text early
  PutFile("news.dat", huge);
  DialogDriver driver("[KAV] News", "Continue");
  DU_ShowNews();
  const Seen seen = driver.Wait();
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.shown.size(), 64u * 1024 - 500);
  EXPECT_EQ(seen.shown.substr(0, 1000), huge.substr(0, 1000));
  EXPECT_EQ(FileText("news.dat").size(), huge.size());
}

}  // namespace
