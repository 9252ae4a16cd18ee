/*
 * Keeps a 32-bit bitmap that GDI paints through dc_ while the pixels are read straight from bits_.
 * A filled surface and a screen copy share the private constructor, and the stored origin lets
 * Count take screen coordinates for a copy.
 */
#include "testing/win/surface_win.h"

namespace testwin {

Surface::Surface(int left, int top, int width, int height) : left_(left), top_(top), width_(width), height_(height) {
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  // A negative height puts the top row first in memory, so At can index by y * width + x.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bits_ = static_cast<uint32_t*>(bits);
  dc_ = CreateCompatibleDC(nullptr);
  old_ = SelectObject(dc_, bitmap_);
}

Surface::Surface(int width, int height, COLORREF fill) : Surface(0, 0, width, height) {
  const RECT all = {0, 0, width, height};
  HBRUSH brush = CreateSolidBrush(fill);
  FillRect(dc_, &all, brush);
  DeleteObject(brush);
}

Surface Surface::OfScreen(const RECT& area) {
  Surface s(area.left, area.top, area.right - area.left, area.bottom - area.top);
  HDC screen = GetDC(nullptr);
  BitBlt(s.dc_, 0, 0, s.width_, s.height_, screen, area.left, area.top, SRCCOPY);
  ReleaseDC(nullptr, screen);
  return s;
}

Surface::Surface(Surface&& o) noexcept
    : left_(o.left_), top_(o.top_), width_(o.width_), height_(o.height_), dc_(o.dc_), bitmap_(o.bitmap_),
      old_(o.old_), bits_(o.bits_) {
  // The null dc_ makes the source's destructor return early, so the handles are freed once.
  o.dc_ = nullptr;
  o.bitmap_ = nullptr;
  o.old_ = nullptr;
  o.bits_ = nullptr;
}

Surface::~Surface() {
  if (dc_ == nullptr) return;
  // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
  SelectObject(dc_, old_);
  DeleteDC(dc_);
  DeleteObject(bitmap_);
}

COLORREF Surface::At(int x, int y) const {
  if (bits_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_) return RGB(0, 0, 0);
  // GDI may batch drawing; flushing completes it before the memory is read.
  GdiFlush();
  const uint32_t p = bits_[static_cast<size_t>(y) * width_ + x];
  // The pixel holds red in its high byte, COLORREF in its low one: 0x112233 becomes 0x332211.
  return RGB((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
}

int Surface::Count(const RECT& r, const std::function<bool(COLORREF)>& test) const {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) n += test(At(x - left_, y - top_)) ? 1 : 0;
  }
  return n;
}

}  // namespace testwin
