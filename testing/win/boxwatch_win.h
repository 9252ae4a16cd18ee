// Box watcher: lets an in-process Windows test take part in modal boxes.
//
// Code under test that shows a modal box (MessageBox, DW_Info) blocks its thread until the box
// is dismissed. A BoxWatcher runs a second thread that waits for a visible top-level window
// of this process with a given caption, records its class, text and buttons, and presses a
// button by its text, so the blocked call returns and the test can check both the box and the
// result. Every wait is bounded: a box that never comes gives found == false; a box without
// the named button gets its first button pressed (pressed == false) so no test hangs.
//
//   boxwatch::BoxWatcher watch("KAV Error");            // caption; button "OK"; 10 s
//   bool ok = file.Open("missing.txt");                 // shows the box and returns
//   boxwatch::Box box = watch.Wait();
//   EXPECT_TRUE(box.found);
//   EXPECT_NE(box.text.find("Could not open"), std::string::npos);
//
//   boxwatch::BoxWatcher ask("KAV", "No");              // answers a Yes/No question
//   boxwatch::BoxWatcher none("KAV Error", "OK", std::chrono::milliseconds(300));
//   ...; EXPECT_FALSE(none.Wait().found);                // asserts that no box came
//
// Boxes are windows of class "#32770" (standard message boxes and dialogs) or "PanesInfoBox"
// (DW_Info) unless a class is named. `text` joins the texts of the box's static controls
// (icons excluded) with "\n"; `buttons` lists its buttons' texts without '&'. Button and
// caption matching is exact for captions and case-insensitive, '&'-blind for buttons.
// Start the watcher before the call that shows the box; one watcher handles one box.
#pragma once
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace boxwatch {

struct Box {
  bool found = false;    // a matching box appeared within the time
  bool pressed = false;  // the named button was there and was pressed
  std::string caption;
  std::string className;
  std::string text;
  std::vector<std::string> buttons;
};

// The first visible top-level window of process `pid` (this one when 0) with this caption (any
// caption when empty) whose class is `className`, or a box class when `className` is empty.
// Null if none.
HWND FindBox(const std::string& caption, const std::string& className = std::string(), DWORD pid = 0);

// Caption, class, static texts and button texts of a window.
Box ReadBox(HWND box);

// Presses the button whose text matches `button` (case-insensitive, '&' ignored), as a click
// would: the box receives WM_COMMAND with the button's id. False when there is no such button.
bool PressButton(HWND box, const std::string& button);

class BoxWatcher {
 public:
  explicit BoxWatcher(std::string caption, std::string button = "OK",
                      std::chrono::milliseconds timeout = std::chrono::seconds(10),
                      std::string className = std::string());
  ~BoxWatcher();
  BoxWatcher(const BoxWatcher&) = delete;
  BoxWatcher& operator=(const BoxWatcher&) = delete;

  // Waits for the watcher to finish (box handled or time up) and returns what it saw.
  Box Wait();
  // The same, running this thread's messages meanwhile: for a box that code under test posts
  // to itself and opens only once its thread takes messages.
  Box WaitPumping();

 private:
  void Run();

  std::string caption_;
  std::string button_;
  std::chrono::milliseconds timeout_;
  std::string className_;
  Box seen_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace boxwatch
