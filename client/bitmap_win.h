// One bitmap loaded from a file as a device-independent section and copied unscaled onto
// a surface: the parts of a skin.
#pragma once
#include <windows.h>

#include <cstdint>

class CBitmap {
 public:
  CBitmap() = default;
  CBitmap(const CBitmap&) = delete;
  CBitmap& operator=(const CBitmap&) = delete;
  virtual ~CBitmap();

  // Loads `path` (with ".bmp" added when asked). A failure is logged, never shown, and
  // keeps the picture loaded before.
  bool Load(const char* path, bool addExtension);
  // Copies width x height pixels to (x, y). Failures are logged; the result is always true.
  bool Paint(HDC surface, int x, int y);

  HBITMAP handle() const { return handle_; }
  const char* name() const { return name_; }
  int32_t height() const { return height_; }
  int32_t width() const { return width_; }

 private:
  HBITMAP handle_ = nullptr;
  char name_[MAX_PATH] = {};
  int32_t height_ = 1;
  int32_t width_ = 1;
};
