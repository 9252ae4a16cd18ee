/*
 * Loads a picture file into a GDI bitmap and copies it to a device context. Load takes over the
 * new handle and its size only after the file has proved usable, and Paint draws from them through
 * a temporary memory context. Failures go to the log.
 */
#include "client/bitmap_win.h"

#include <cstdio>
#include <cstdlib>

#include "client/kav_win.h"
#include "common/error.h"

namespace {
// Handles as the debug lines show them.
unsigned Hex(const void* handle) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)); }
}  // namespace

CBitmap::~CBitmap() {
  if (handle_ != nullptr) DeleteObject(handle_);
}

bool CBitmap::Load(const char* path, bool addExtension) {
  char name[MAX_PATH];
  const int n = snprintf(name, sizeof(name), addExtension ? "%s.bmp" : "%s", path);
  // Set before the checks, so name() tells the last path tried even when the older picture is
  // kept.
  snprintf(name_, sizeof(name_), "%s", name);
  // snprintf returns the length it needed: a name of 260 characters or more is refused rather than
  // loaded cut short.
  if (n < 0 || n >= static_cast<int>(sizeof(name))) {
    Errors().LogLine("CBitmap::Load(%s)", name_);
    return false;
  }
  auto loaded = static_cast<HBITMAP>(
      LoadImageA(nullptr, name, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  BITMAP info = {};
  if (loaded == nullptr || GetObjectA(loaded, sizeof(info), &info) == 0 || info.bmWidth == 0 ||
      info.bmHeight == 0) {
    if (loaded != nullptr) DeleteObject(loaded);
    Errors().LogLine("CBitmap::Load(%s)", name_);
    return false;
  }
  if (handle_ != nullptr) DeleteObject(handle_);
  handle_ = loaded;
  width_ = std::abs(info.bmWidth);
  height_ = std::abs(info.bmHeight);
  return true;
}

bool CBitmap::Paint(HDC surface, int x, int y) {
  HDC memory = CreateCompatibleDC(surface);
  if (memory == nullptr) {
    Errors().LogLine("CBitmap::Paint() CreateCompatibleDC(0x%x)", Hex(surface));
    return true;
  }
  HGDIOBJ old = handle_ != nullptr ? SelectObject(memory, handle_) : nullptr;
  if (old == nullptr) {
    Errors().LogLine("CBitmap::Paint() SelectObject(0x%x,0x%x)", Hex(surface),
                     Hex(handle_));
  } else {
    if (!StretchBlt(surface, x, y, width_, height_, memory, 0, 0, width_, height_, SRCCOPY)) {
      Errors().LogLine("CBitmap::Paint() StretchBlt(0x%x,%d,%d,%d,%d,0x%x)",
                       Hex(surface), x, y, width_, height_,
                       Hex(memory));
    }
    // A bitmap can be selected into one context at a time, so handle_ must be released before the
    // context goes, or the next Paint could not select it.
    SelectObject(memory, old);
  }
  DeleteDC(memory);
  return true;
}
