/*
 * Holds the drawing objects and the current skin, and paints the window and its owner-drawn menu
 * items with them. BeginPaint sets the surface and the active flag that the member number, icon
 * button and frame methods draw with, and EndPaint clears the surface again; UseSurface sets the
 * same two for drawing elsewhere. The menu methods work on the device context Windows hands them
 * and share MenuItemText, so an item is measured with the text it is drawn with. A skin change
 * takes effect once the new skin has loaded.
 */
#include "client/painter_win.h"

#include <cstdio>
#include <cstring>

#include "client/kav_win.h"
#include "client/menus.h"
#include "common/error.h"
#include "common/file_win.h"
#include "common/ini.h"
#include "proto/text.h"
#include "icons/iconry.h"
#include "outside/panes/panes.h"

namespace {

// Bytes skipped at the start of "web.pal" to reach the colour entries.
constexpr int kPaletteHeader = 24;
constexpr int kPaletteEntries = 256;
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kGrey = RGB(128, 128, 128);

// Entries B, G, R, unused, as "web.pal" holds them. Without the file: the 216 web-safe
// colours followed by a ramp of greys, which is what the file holds too.
void DefaultPaletteBytes(uint8_t* bytes) {
  int i = 0;
  // Blue runs fastest, so a colour sits at 36r + 6g + b, with six levels 51 apart from 0 to 255.
  // For r=1, g=2, b=3 that is entry 51, holding blue 153, green 102, red 51.
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b, ++i) {
        bytes[i * 4] = static_cast<uint8_t>(b * 51);
        bytes[i * 4 + 1] = static_cast<uint8_t>(g * 51);
        bytes[i * 4 + 2] = static_cast<uint8_t>(r * 51);
        bytes[i * 4 + 3] = 0;
      }
    }
  }
  // i goes on from 216, which leaves 40 greys: 6, 12 and so on up to 240.
  for (int k = 0; i < kPaletteEntries; ++i, ++k) {
    const auto v = static_cast<uint8_t>(6 + k * 6);
    bytes[i * 4] = bytes[i * 4 + 1] = bytes[i * 4 + 2] = v;
    bytes[i * 4 + 3] = 0;
  }
}

HPALETTE BuildPalette() {
  uint8_t bytes[kPaletteEntries * 4];
  // The defaults must be in place before the file is read over them, since a missing or short file
  // leaves them standing.
  DefaultPaletteBytes(bytes);
  CFile file;
  if (file.OpenExisting("web.pal") && file.Seek(kPaletteHeader, CFile::kBegin)) {
    // Entries the file does not hold keep their defaults.
    file.Read(bytes, sizeof(bytes));
  }
  // Laid out like LOGPALETTE, which declares room for just one entry, so that it can be passed as
  // one with all 256.
  struct {
    WORD version;
    WORD count;
    PALETTEENTRY entries[kPaletteEntries];
  } logical = {};
  logical.version = 0x300;
  logical.count = kPaletteEntries;
  for (int i = 0; i < kPaletteEntries; ++i) {
    logical.entries[i].peBlue = bytes[i * 4];
    logical.entries[i].peGreen = bytes[i * 4 + 1];
    logical.entries[i].peRed = bytes[i * 4 + 2];
    // Asks for a palette slot of its own instead of being matched to a colour already in the
    // system palette.
    logical.entries[i].peFlags = PC_NOCOLLAPSE;
  }
  return CreatePalette(reinterpret_cast<LOGPALETTE*>(&logical));
}

HFONT ArialBold(int height) {
  // A positive height is that of the whole character cell, not of the letters alone.
  return CreateFontA(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Arial");
}

int DepthOf(HDC dc) { return GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES); }

void DrawIcon16(HDC dc, HICON icon, int x, int y) {
  // Callers pass looked-up icons straight in; a null one leaves the place empty.
  if (icon != nullptr) DrawIconEx(dc, x, y, icon, 16, 16, 0, nullptr, DI_NORMAL);
}

}  // namespace

// skin_ is never null, even before a skin is loaded, so skin() can always return a reference.
CPainter::CPainter() : skin_(std::make_unique<CSkin>()) {
  HDC screen = GetDC(nullptr);
  depth_ = DepthOf(screen);
  ReleaseDC(nullptr, screen);
  palette_ = BuildPalette();
  hoverPen_ = CreatePen(PS_DOT, 0, kGrey);
  pressPen_ = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  largeFont_ = ArialBold(16);
  smallFont_ = ArialBold(14);
  highlight_ = CreateSolidBrush(RGB(0, 0, 255));
}

CPainter::~CPainter() {
  skin_.reset();
  if (palette_ != nullptr) DeleteObject(palette_);
  DeleteObject(hoverPen_);
  DeleteObject(pressPen_);
  DeleteObject(largeFont_);
  DeleteObject(smallFont_);
  DeleteObject(highlight_);
}

void CPainter::LoadInitialSkin() {
  char name[100] = {};
  if (!Settings().GetString("Window", "SkinM", name, sizeof(name))) {
    // LoadSkin itself turns this into "LoDef" on a display below 15 bits per pixel.
    LoadSkin("HiDef");
  } else if (!LoadSkin(name)) {
    LoadSkin("LoDef");
  }
}

bool CPainter::LoadSkin(const char* name) {
  if (std::strstr(name, "Hi") != nullptr && depth_ < 15) {
    Errors().ShowInfo("Display Mode (%d BPP). Automatically changing to LoColor skin.", depth_);
    name = "LoDef";
  }
  // Loaded aside first, so a failure leaves skin_ as it was.
  auto next = std::make_unique<CSkin>();
  if (!next->Load(name)) return false;
  skin_ = std::move(next);
  return true;
}

void CPainter::SelectSkin(unsigned command) {
  skin_->Scan();
  const size_t place = command - kav::kFirstSkinCommand;
  // A command below 5000 makes the unsigned subtraction wrap to a huge place, so it is turned away
  // first. Command 5002 is place 2 and needs at least three skins.
  if (command < kav::kFirstSkinCommand || place >= skin_->list().size()) return;
  // Copied, so that the name does not depend on the CSkin that LoadSkin is about to replace.
  const std::string name = skin_->list()[place];
  LoadSkin(name.c_str());
  if (g_mainWindow != nullptr) InvalidateRect(g_mainWindow, nullptr, FALSE);
}

HDC CPainter::BeginPaint(HWND window, bool active) {
  active_ = active;
  window_ = window;
  surface_ = ::BeginPaint(window, &paint_);
  if (surface_ == nullptr) return nullptr;
  // Read again for each paint, since the display mode can change while the program runs. This
  // overwrites a depth given to SetDepth.
  depth_ = DepthOf(surface_);
  savedPalette_ = nullptr;
  // The palette has to be realised before the background is drawn, or its colours would be mapped
  // through the old one.
  if (depth_ == 8 && palette_ != nullptr) {
    savedPalette_ = SelectPalette(surface_, palette_, FALSE);
    RealizePalette(surface_);
  }
  skin_->PaintBackground(window, surface_);
  return surface_;
}

void CPainter::EndPaint() {
  // The old palette goes back while the device context is still valid; ::EndPaint releases it.
  // After UseSurface alone there is no window and no saved palette, so just the surface is
  // cleared.
  if (surface_ != nullptr && depth_ == 8 && savedPalette_ != nullptr) SelectPalette(surface_, savedPalette_, FALSE);
  savedPalette_ = nullptr;
  if (window_ != nullptr) ::EndPaint(window_, &paint_);
  surface_ = nullptr;
  window_ = nullptr;
}

bool CPainter::Realize(HWND window) {
  HDC dc = GetDC(window);
  if (dc == nullptr) return false;
  if (DepthOf(dc) != 8 || palette_ == nullptr) {
    ReleaseDC(window, dc);
    return false;
  }
  HPALETTE old = SelectPalette(dc, palette_, FALSE);
  // The count of changed entries decides the rest: with none changed the window already looks
  // right and is not repainted.
  const UINT changed = RealizePalette(dc);
  SelectPalette(dc, old, FALSE);
  ReleaseDC(window, dc);
  if (changed == 0 || changed == GDI_ERROR) return false;
  InvalidateRect(window, nullptr, TRUE);
  return true;
}

void CPainter::MenuItemText(unsigned id, ULONG_PTR data, char* text, int size) const {
  text[0] = '\0';
  // A skin item's data is the address of its name, which must stay valid while the menu can be
  // drawn. Values up to ITEM_SUBMENU are markers, not addresses, and give empty text. Other items
  // take the string resource numbered like their command.
  if (id >= kav::kFirstSkinCommand && data != kav::ITEM_SUBMENU) {
    if (data > kav::ITEM_SUBMENU) kav::CopyText(text, static_cast<size_t>(size), reinterpret_cast<const char*>(data));
    return;
  }
  if (LoadStringA(g_instance, id, text, size) <= 0) text[0] = '\0';
}

void CPainter::MeasureMenuItem(MEASUREITEMSTRUCT* item) {
  char text[300];
  MenuItemText(item->itemID, item->itemData, text, sizeof(text));
  SIZE extent = {};
  HDC screen = GetDC(nullptr);
  HGDIOBJ old = SelectObject(screen, smallFont_);
  GetTextExtentPoint32A(screen, text, static_cast<int>(std::strlen(text)), &extent);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  // Text 80 pixels wide gives an item of 100, or 110 when it opens a submenu.
  item->itemWidth = static_cast<UINT>(extent.cx + 20 + (item->itemData == kav::ITEM_SUBMENU ? 10 : 0));
  item->itemHeight = 20;
}

void CPainter::DrawMenuItem(const DRAWITEMSTRUCT* item) {
  const unsigned id = item->itemID;
  const ULONG_PTR data = item->itemData;
  const bool submenu = data == kav::ITEM_SUBMENU;
  const bool skinItem = id >= kav::kFirstSkinCommand && !submenu;
  char text[300];
  MenuItemText(id, data, text, sizeof(text));
  // The letter case of the listed file name may differ from that of the loaded skin's name.
  const bool current = skinItem && kav::EqualsNoCase(text, skin_->name());
  const kav::ItemIcon icon = kav::MenuItemIcon(static_cast<int>(id), data, skinItem, current);

  HDC dc = item->hDC;
  RECT r = item->rcItem;
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  if ((item->itemState & ODS_SELECTED) != 0) {
    SetTextColor(dc, RGB(255, 255, 255));
    HGDIOBJ oldBrush = SelectObject(dc, highlight_);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    // Without a pen the shape comes out a pixel short at the right and bottom, which the added 1
    // makes up for.
    RoundRect(dc, r.left, r.top, r.right + 1, r.bottom + 1, 8, 8);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
  } else {
    SetTextColor(dc, submenu ? RGB(0, 255, 0) : kYellow);
  }
  SetBkMode(dc, TRANSPARENT);
  if (icon.systemInformation) {
    DrawIcon16(dc, LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_INFORMATION)), r.left + 5, r.top + 2);
  } else if (icon.name != nullptr) {
    DrawIcon16(dc, static_cast<HICON>(DR_Icon(icon.name)), r.left + 5, r.top + 2);
  }
  HGDIOBJ oldFont = SelectObject(dc, smallFont_);
  RECT t = r;
  // The icon takes up 5 to 21 from the left edge, so the text starts 5 pixels after it.
  t.left += 26;
  DrawTextA(dc, text, -1, &t, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
  SelectObject(dc, oldFont);
  DW_PaintMenuNC(dc);
}

// Needs a surface from BeginPaint or UseSurface, and takes its colour from the active flag set
// there.
void CPainter::PaintMemberNumber(int32_t number, const RECT& area) {
  char text[32];
  if (number < 1) {
    snprintf(text, sizeof(text), "N/A");
  } else {
    snprintf(text, sizeof(text), "%ld", static_cast<long>(number));
  }
  SetBkMode(surface_, TRANSPARENT);
  HGDIOBJ old = SelectObject(surface_, largeFont_);
  SetTextColor(surface_, active_ ? kYellow : kGrey);
  RECT r = area;
  DrawTextA(surface_, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
  SelectObject(surface_, old);
}

void CPainter::PaintIconButton(unsigned command, const RECT& area) {
  // Three commands have an icon; for others the button is left as the background shows it.
  const char* name = command == 27 ? "Launch" : command == 28 ? "System" : command == 54 ? "Prefs" : nullptr;
  if (name == nullptr) return;
  DrawIcon16(surface_, static_cast<HICON>(DR_Icon(name)), area.left + 3, area.top + 3);
}

void CPainter::PaintFrame(const RECT& area, bool pressed) {
  HGDIOBJ oldPen = SelectObject(surface_, pressed ? pressPen_ : hoverPen_);
  // The empty brush keeps the inside unfilled, so the button under the frame stays visible.
  HGDIOBJ oldBrush = SelectObject(surface_, GetStockObject(NULL_BRUSH));
  RoundRect(surface_, area.left, area.top, area.right, area.bottom, 8, 8);
  SelectObject(surface_, oldBrush);
  SelectObject(surface_, oldPen);
}
