// What the framework's Win32 files share: the module, the look, lazy start-up.
#pragma once
#include <windows.h>

namespace panes {

// The look of the framework's own windows: the client's black panels with green and yellow.
constexpr COLORREF kPanel = RGB(0, 0, 0);
constexpr COLORREF kText = RGB(0, 255, 0);
constexpr COLORREF kTipText = RGB(255, 255, 0);
constexpr COLORREF kBevelLight = RGB(128, 128, 128);
constexpr COLORREF kBevelDark = RGB(48, 48, 48);
constexpr COLORREF kBevelGreen = RGB(0, 128, 0);

constexpr char kInfoClass[] = "PanesInfoBox";
constexpr char kBalloonClass[] = "PanesBalloon";

HINSTANCE Module();
// Registers the framework's classes once; later calls only report the outcome.
bool EnsureStarted();
// The font of balloons and of the information box text.
HFONT TextFont();
// Window procedure of the balloon class.
LRESULT CALLBACK BalloonProc(HWND tip, UINT message, WPARAM wParam, LPARAM lParam);

// Paints a frame band `width` pixels wide along the inside of `outer`: a light outer line,
// a green inner line, the panel colour between them.
void PaintFrameBand(HDC dc, const RECT& outer, int width);

}  // namespace panes
