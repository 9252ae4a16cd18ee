// CAdRotator: the banner under the title. Writes the built-in ads' information files at start,
// shows the numbered ad bitmaps of the ads folder in turn, and opens the current ad's link
// when clicked, but only a web address: an ad file must not be able to start a program.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "client/adrotation.h"
#include "client/bitmap_win.h"

class CAdRotator : public kav::AdSource {
 public:
  CAdRotator(HWND window, const RECT& rect);
  ~CAdRotator() override;
  CAdRotator(const CAdRotator&) = delete;
  CAdRotator& operator=(const CAdRotator&) = delete;

  void Rotate();
  void Paint(HDC surface);
  // False when there is no link or it is not an http: or https: address.
  bool OpenLink();
  std::string BalloonText() const { return kav::AdBalloonText(rotation_.current()); }
  int next() const { return rotation_.next(); }

  bool LoadBitmap(int number) override;
  bool ReadInfo(int number, std::vector<uint8_t>* bytes) override;

 private:
  std::string folder_;
  HWND window_;
  RECT rect_;
  std::unique_ptr<CBitmap> bitmap_;
  bool haveBitmap_ = false;
  kav::AdRotation rotation_{this};
};
