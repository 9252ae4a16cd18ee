/*
 * Owns one icon in the notification area, from its adding in the constructor to its removal in the
 * destructor. Image and tip changes go through SetV, which stores both before it calls Notify. The
 * stored copies let Readd rebuild the same icon without its caller naming them again. The window
 * and id together identify the icon to the shell in each call.
 */
#include "client/tray_win.h"

#include <shellapi.h>

#include <cstdarg>
#include <cstdio>

#include "client/statustable.h"
#include "proto/mainmsg.h"
#include "proto/text.h"
#include "icons/iconry.h"

CTrayIcon::CTrayIcon(HWND window, uint16_t id, const char* iconName, const char* tipFormat, ...)
    : window_(window), id_(id) {
  // The icon has to exist before SetV can modify it; at this point it has no image and an empty
  // tip.
  Notify(NIM_ADD, nullptr);
  va_list args;
  va_start(args, tipFormat);
  SetV(iconName, tipFormat, args);
  va_end(args);
}

CTrayIcon::~CTrayIcon() {
  NOTIFYICONDATAA data = {};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = id_;
  Shell_NotifyIconA(NIM_DELETE, &data);
}

void CTrayIcon::Set(const char* iconName, const char* tipFormat, ...) {
  va_list args;
  va_start(args, tipFormat);
  SetV(iconName, tipFormat, args);
  va_end(args);
}

void CTrayIcon::SetV(const char* iconName, const char* tipFormat, va_list args) {
  vsnprintf(tip_, sizeof(tip_), tipFormat, args);
  kav::CopyText(iconName_, sizeof(iconName_), iconName);
  auto icon = static_cast<HICON>(DR_Image(iconName_, IMAGE_ICON, 16, 16, 0));
  Notify(NIM_MODIFY, icon);
  // The shell keeps its own copy of the image, so this handle would leak if it were kept.
  if (icon != nullptr) DestroyIcon(icon);
}

void CTrayIcon::Readd() {
  auto icon = static_cast<HICON>(DR_Image(iconName_, IMAGE_ICON, 16, 16, 0));
  Notify(NIM_ADD, icon);
  if (icon != nullptr) DestroyIcon(icon);
}

bool CTrayIcon::Notify(DWORD action, HICON icon) {
  NOTIFYICONDATAA data = {};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = id_;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = MM_TRAYNOTIFY;
  data.hIcon = icon;
  // The smaller of the two sizes limits the copy, so it fits szTip whichever length the headers
  // give that field.
  kav::CopyText(data.szTip, sizeof(data.szTip) < sizeof(tip_) ? sizeof(data.szTip) : sizeof(tip_), tip_);
  return Shell_NotifyIconA(action, &data) != FALSE;
}

void ShowStatusTray(CTrayIcon& tray, uint16_t status, long memberNumber) {
  const kav::StatusInfo* info = kav::FindStatus(status);
  if (info == nullptr) return;
  char tip[kav::kTipSize];
  kav::StatusTrayTip(status, memberNumber, tip, sizeof(tip));
  // The finished tip passes through "%s" so that a percent sign in it is not read as a format.
  tray.Set(info->trayIcon, "%s", tip);
}
