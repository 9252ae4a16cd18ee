/*
 * Finds a box on the screen, reads its texts and presses one of its buttons, using callbacks that
 * collect window handles from the system's enumeration. A BoxWatcher runs these steps in that
 * order on its own thread, so the thread that shows the box may stay blocked meanwhile. What it
 * saw goes into seen_, which the owner reads only after joining the thread. The atomic finished_
 * is the one field both threads touch before the join.
 */
#include "testing/win/boxwatch_win.h"

#include "testing/win/process_win.h"

#include <cctype>
#include <utility>

namespace boxwatch {

namespace {

using testwin::TextOf;

std::string ClassOf(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Lower-cases and drops '&', so "&Yes" and "YES" both become "yes". Window class names go through
// it too, as they are compared without regard to case.
std::string Plain(const std::string& label) {
  std::string out;
  for (char c : label) {
    if (c != '&') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

bool IsBoxClass(const std::string& name) { return name == "#32770" || name == "PanesInfoBox"; }

struct Search {
  const std::string* caption;
  const std::string* className;
  DWORD process;
  HWND found;
};

// Returning TRUE goes on to the next window, FALSE ends the enumeration, so the first match wins.
// The process is checked before any text is read.
BOOL CALLBACK Visit(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != s->process || !IsWindowVisible(window)) return TRUE;
  std::string klass = ClassOf(window);
  if (s->className->empty() ? !IsBoxClass(klass) : klass != *s->className) return TRUE;
  if (!s->caption->empty() && TextOf(window) != *s->caption) return TRUE;
  s->found = window;
  return FALSE;
}

struct Children {
  std::vector<HWND> statics;
  std::vector<HWND> buttons;
};

BOOL CALLBACK VisitChild(HWND child, LPARAM param) {
  auto* c = reinterpret_cast<Children*>(param);
  std::string klass = Plain(ClassOf(child));
  LONG_PTR style = GetWindowLongPtrA(child, GWL_STYLE);
  if (klass == "static") {
    if ((style & SS_TYPEMASK) != SS_ICON) c->statics.push_back(child);
  } else if (klass == "button") {
    LONG_PTR kind = style & BS_TYPEMASK;
    // Group boxes are windows of the button class too, but there is nothing on them to press.
    if (kind != BS_GROUPBOX) c->buttons.push_back(child);
  }
  return TRUE;
}

Children ChildrenOf(HWND box) {
  Children c;
  EnumChildWindows(box, VisitChild, reinterpret_cast<LPARAM>(&c));
  return c;
}

// Posted rather than sent, so the caller doesn't wait for the box to handle the click.
void Click(HWND box, HWND button) {
  int id = GetDlgCtrlID(button);
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace

HWND FindBox(const std::string& caption, const std::string& className, DWORD pid) {
  Search s = {&caption, &className, pid != 0 ? pid : GetCurrentProcessId(), nullptr};
  EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

Box ReadBox(HWND box) {
  Box b;
  b.found = box != nullptr && IsWindow(box);
  if (!b.found) return b;
  b.caption = TextOf(box);
  b.className = ClassOf(box);
  Children c = ChildrenOf(box);
  for (HWND s : c.statics) {
    std::string t = TextOf(s);
    // Empty statics are skipped, so they leave no blank line in the joined text.
    if (t.empty()) continue;
    if (!b.text.empty()) b.text += "\n";
    b.text += t;
  }
  for (HWND button : c.buttons) {
    std::string t = TextOf(button);
    std::string label;
    for (char ch : t) {
      if (ch != '&') label.push_back(ch);
    }
    b.buttons.push_back(label);
  }
  return b;
}

bool PressButton(HWND box, const std::string& button) {
  std::string want = Plain(button);
  for (HWND b : ChildrenOf(box).buttons) {
    if (Plain(TextOf(b)) == want) {
      Click(box, b);
      return true;
    }
  }
  return false;
}

// The thread starts in the last initializer, and thread_ is also declared last, so every field Run
// uses is built by then. Keep that order.
BoxWatcher::BoxWatcher(std::string caption, std::string button, std::chrono::milliseconds timeout,
                       std::string className)
    : caption_(std::move(caption)),
      button_(std::move(button)),
      timeout_(timeout),
      className_(std::move(className)),
      thread_([this] { Run(); }) {}

BoxWatcher::~BoxWatcher() {
  // Joins only if Wait has not done so already.
  if (thread_.joinable()) thread_.join();
}

Box BoxWatcher::Wait() {
  if (thread_.joinable()) thread_.join();
  return seen_;
}

Box BoxWatcher::WaitPumping() {
  while (!finished_) {
    // The 20 ms limit makes the loop look at finished_ again even when no message arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  return Wait();
}

void BoxWatcher::Run() {
  // Sets the flag on every way out of Run, the timeout included; otherwise WaitPumping would loop
  // forever.
  struct Finish {
    std::atomic<bool>& flag;
    ~Finish() { flag = true; }
  } finish{finished_};
  auto until = std::chrono::steady_clock::now() + timeout_;
  HWND box = nullptr;
  // The search comes before the time check, so even a zero timeout looks once.
  while ((box = FindBox(caption_, className_)) == nullptr) {
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The box becomes visible once its dialog is built; give its children a moment to settle
  // their texts before reading them.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Read first: once a button is pressed the box may be gone.
  seen_ = ReadBox(box);
  seen_.pressed = PressButton(box, button_);
  if (!seen_.pressed) {
    std::vector<HWND> buttons = ChildrenOf(box).buttons;
    if (!buttons.empty()) {
      Click(box, buttons.front());
    } else {
      PostMessageA(box, WM_CLOSE, 0, 0);
    }
  }
}

}  // namespace boxwatch
