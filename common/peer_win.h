// What the windows of a conversation with another member share about its connection: the
// mark that says whether it is encrypted, and what the member is told when a connection was
// not made because the member at the other end could not be verified. Header only: courier,
// parlo and rollo each compile it against their own tether import.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdio>

#include "outside/tether/tether.h"

constexpr char kPeerMarkEncrypted[] = "Encrypted";
constexpr char kPeerMarkClear[] = "Not encrypted";
// Green as the rest of the text when encrypted; yellow, the windows' warning colour, when not.
constexpr COLORREF kPeerMarkEncryptedColor = RGB(0, 255, 0);
constexpr COLORREF kPeerMarkClearColor = RGB(255, 255, 0);

inline bool PeerSecured(SOCKET s) { return s != 0 && s != INVALID_SOCKET && DS_PeerSecured(s); }

// Shows the mark in a static control; PeerMarkColor gives its colour.
inline void ShowPeerMark(HWND control, bool secured) {
  SetWindowTextA(control, secured ? kPeerMarkEncrypted : kPeerMarkClear);
}

// The mark's colour for what `control` says now.
inline COLORREF PeerMarkColor(HWND control) {
  char text[sizeof kPeerMarkEncrypted + 1] = {};
  GetWindowTextA(control, text, sizeof text);
  return lstrcmpA(text, kPeerMarkEncrypted) == 0 ? kPeerMarkEncryptedColor : kPeerMarkClearColor;
}

// For a connect result below 1000 that means the member's identity was the trouble: the text
// naming `nick`, followed by `notDone` ("the message was not sent."). False for any other
// result, which keeps the caller's own text.
inline bool PeerRefusalText(WPARAM code, const char* nick, const char* notDone, char* out, size_t size) {
  if (code == DS_NOT_VERIFIED) {
    snprintf(out, size, "%.20s's identity could not be verified; %s", nick, notDone);
    return true;
  }
  if (code == DS_NO_PEER_KEY) {
    snprintf(out, size, "The KAV server did not say in time how to reach %.20s securely; %s Try again in a moment.",
             nick, notDone);
    return true;
  }
  return false;
}
