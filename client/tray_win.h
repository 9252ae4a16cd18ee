// The client's icon in the notification area: its image and tip follow the member's status,
// and it blinks with the waiting event's icon.
#pragma once
#include <windows.h>

#include <cstdint>

class CTrayIcon {
 public:
  // Adds the icon to the notification area (reporting mouse events to `window` with
  // MM_TRAYNOTIFY), then sets its image and tip.
  CTrayIcon(HWND window, uint16_t id, const char* iconName, const char* tipFormat, ...);
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;
  virtual ~CTrayIcon();

  // The named image of the icon library and the tip, cut to 63 characters.
  void Set(const char* iconName, const char* tipFormat, ...);
  // The taskbar came back (Explorer restarted): add the icon again as it was.
  void Readd();

  const char* iconName() const { return iconName_; }
  const char* tip() const { return tip_; }

 private:
  void SetV(const char* iconName, const char* tipFormat, va_list args);
  bool Notify(DWORD action, HICON icon);

  HWND window_;
  uint16_t id_;
  char iconName_[100] = {};
  char tip_[64] = {};
};

// The tray image and tip of `status` from the status table; codes not in it change nothing.
void ShowStatusTray(CTrayIcon& tray, uint16_t status, long memberNumber);
