// The main window's paint resources and current skin: the 8-bit palette, pens, fonts and
// brush, the skin changes, one paint from begin to end, the member number, the icon
// buttons, the hover frame and the owner-drawn menu items.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>

#include "client/skin_win.h"

class CPainter {
 public:
  CPainter();
  CPainter(const CPainter&) = delete;
  CPainter& operator=(const CPainter&) = delete;
  virtual ~CPainter();

  // The skin of Window/SkinM, else the fallbacks: "HiDef" when it is not set, "LoDef" when
  // it names a skin that does not load.
  void LoadInitialSkin();
  // Replaces the current skin; false, with the current skin kept, when the new one fails.
  // A "Hi" skin on a display below 15 bits per pixel becomes "LoDef" after telling why.
  bool LoadSkin(const char* name);
  // Commands 5000 and up: the skin at that place of a fresh scan.
  void SelectSkin(unsigned command);

  HDC BeginPaint(HWND window, bool active);
  void EndPaint();
  // Paints onto `surface` outside WM_PAINT (a memory surface), as BeginPaint would.
  void UseSurface(HDC surface, bool active) {
    surface_ = surface;
    active_ = active;
  }
  // Realises the palette for `window` on 8-bit displays; true when entries changed.
  bool Realize(HWND window);

  void MeasureMenuItem(MEASUREITEMSTRUCT* item);
  void DrawMenuItem(const DRAWITEMSTRUCT* item);

  void PaintMemberNumber(int32_t number, const RECT& area);
  void PaintIconButton(unsigned command, const RECT& area);
  void PaintFrame(const RECT& area, bool pressed);

  CSkin& skin() { return *skin_; }
  HPALETTE palette() const { return palette_; }
  HDC surface() const { return surface_; }
  bool active() const { return active_; }
  HFONT largeFont() const { return largeFont_; }
  HFONT smallFont() const { return smallFont_; }
  int depth() const { return depth_; }
  // The display depth as read at creation; tests stand in for other displays with it.
  void SetDepth(int bitsPerPixel) { depth_ = bitsPerPixel; }

 private:
  void MenuItemText(unsigned id, ULONG_PTR data, char* text, int size) const;

  std::unique_ptr<CSkin> skin_;
  HPALETTE palette_ = nullptr;
  HPALETTE savedPalette_ = nullptr;
  HPEN hoverPen_ = nullptr;
  HPEN pressPen_ = nullptr;
  HFONT largeFont_ = nullptr;
  HFONT smallFont_ = nullptr;
  HBRUSH highlight_ = nullptr;
  PAINTSTRUCT paint_ = {};
  HDC surface_ = nullptr;
  HWND window_ = nullptr;
  bool active_ = false;
  int depth_ = 0;
};
