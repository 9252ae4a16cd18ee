// Presence status codes: their texts, colours, icons and tray tips.
#pragma once
#include <windows.h>

#include <cstdint>

struct StatusInfo {
  uint16_t code;
  const char* text;
  COLORREF colour;
  const char* icon;      // status-area icon
  const char* trayIcon;
  const char* trayTip;   // "%ld" is the member number
};

// Null for a code that is not in the table.
const StatusInfo* FindStatus(uint16_t code);

void PaintStatus(HDC dc, uint16_t status, RECT area, bool active);
