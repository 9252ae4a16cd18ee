// A top-down 32-bit memory surface for the painting tests: filled with one colour to begin
// with, or holding a copy of part of the screen; pixels read back and counted.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>

namespace testwin {

class Surface {
 public:
  Surface(int width, int height, COLORREF fill);
  // What the screen shows in `area` (screen coordinates), as the member sees it.
  static Surface OfScreen(const RECT& area);
  Surface(Surface&& other) noexcept;
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  Surface& operator=(Surface&&) = delete;
  ~Surface();

  HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Pixels outside the surface read as black.
  COLORREF At(int x, int y) const;
  // Pixels of `r` for which `test` holds; `r` is in the surface's coordinates, or the
  // screen's for a copy of the screen.
  int Count(const RECT& r, const std::function<bool(COLORREF)>& test) const;

 private:
  Surface(int left, int top, int width, int height);
  int left_ = 0, top_ = 0, width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  uint32_t* bits_ = nullptr;
};

}  // namespace testwin
