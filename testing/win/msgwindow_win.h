// A hidden window that records the messages posted or sent to it (WM_USER and above), for
// tests of code that reports through window messages. It can also stand in for a window
// that answers questions (`answer`). Waiting pumps this thread's messages.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <vector>

namespace testwin {

struct Posted {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

class MessageWindow {
 public:
  // Message-only by default; a top-level (hidden) window also receives broadcasts.
  explicit MessageWindow(bool topLevel = false);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  HWND hwnd() const { return hwnd_; }

  bool Heard(UINT msg) const;
  // A socket notification (WSAAsyncSelect) of this kind, for any socket.
  bool HeardEvent(UINT msg, WORD event) const;

  // The first message `msg` at or after index `from`, waiting for it; null when none came.
  const Posted* WaitFor(UINT msg, DWORD timeoutMs, size_t from = 0);
  // The first socket notification `msg` for socket `s` with this event, waiting for it.
  const Posted* WaitForEvent(UINT msg, SOCKET s, WORD event, DWORD timeoutMs);

  // Answers a message instead of recording it when it returns true (result in *out).
  std::function<bool(UINT msg, WPARAM, LPARAM, LRESULT* out)> answer;

  std::vector<Posted> got;

 private:
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l);
  HWND hwnd_ = nullptr;
};

}  // namespace testwin
