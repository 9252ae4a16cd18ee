// Paint resources of the main window and the painting of its fixed layout.
#pragma once
#include <windows.h>

#include <cstdint>

class CPainter {
 public:
  CPainter();
  virtual ~CPainter();

  void Paint(HWND window, bool active, int32_t memberNumber, uint16_t status);
  HFONT largeFont() const { return largeFont_; }
  HFONT smallFont() const { return smallFont_; }

 private:
  HPEN hoverPen_ = nullptr;
  HPEN pressPen_ = nullptr;
  HFONT largeFont_ = nullptr;
  HFONT smallFont_ = nullptr;
  HBRUSH highlight_ = nullptr;
  int depth_ = 0;
};
