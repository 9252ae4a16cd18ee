// The key operations of the chat panel (chatpanel_win.h): sending a key from the typing pane,
// the clipboard's text as one key, and showing a received key in the display pane.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

class CConnection;

namespace parlo {

// A key-down of the typing pane: translated with the current keyboard state and sent; with
// Ctrl+V the clipboard's text goes instead. False when nothing was sent.
bool SendKeyDown(HWND window, CConnection* connection, WPARAM key, LPARAM keyData);

enum class Paste { kNone, kText, kTooLong };
// The clipboard's text as a key payload with `count`: kText (payload and *length set),
// kTooLong (over 2031 characters: the box is shown, nothing is to be sent) or kNone (no
// clipboard or no text: the key itself goes).
Paste PastePayload(HWND window, int count, uint8_t* payload, size_t size, size_t* length);

// A received PK_CHAT_KEY payload of `length` bytes, shown in the display pane.
void ShowKey(HWND display, const uint8_t* payload, size_t length);

}  // namespace parlo
