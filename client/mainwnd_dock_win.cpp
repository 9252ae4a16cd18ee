// Dragging the main window by any place that is not a hotspot, and docking it to the left
// or right edge of the work area as an application bar.
#include "client/appbar_win.h"
#include "client/dock.h"
#include "client/kav_win.h"
#include "client/mainwnd_win.h"
#include "outside/panes/panes.h"

namespace {

kav::Rect WorkArea() {
  RECT r = {};
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0)) {
    r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  return {r.left, r.top, r.right, r.bottom};
}

void Place(HWND window, const kav::Placement& p) {
  SetWindowPos(window, nullptr, p.x, p.y, p.width, p.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void CMainWnd::Drag(bool center) {
  HWND w = g_mainWindow;
  if (w == nullptr) return;
  POINT grab = {};
  GetCursorPos(&grab);
  ScreenToClient(w, &grab);
  grab.x += GetSystemMetrics(SM_CXSIZEFRAME) - 1;
  grab.y += GetSystemMetrics(SM_CYSIZEFRAME) - 1;

  const kav::Rect work = WorkArea();
  RECT frame = {};
  GetWindowRect(w, &frame);
  const int width = frame.right - frame.left;
  const int height = kav::DragStartHeight(frame.bottom - frame.top, kav::DockedHeight(work), &savedHeight_);
  if (center) {
    SetWindowPos(w, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    DW_Center(w, TRUE);
    return;
  }
  if ((GetAsyncKeyState(VK_RBUTTON) & 0x8000) != 0) return;  // a right press never drags

  const kav::Rect measure = kav::DockWorkArea(work, dock_, {frame.left, frame.top, frame.right, frame.bottom});
  g_tracking = true;
  // A button released before the first step has not moved the window: it stays as docked as
  // it was.
  uint16_t state = dock_;
  while ((GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0) {
    POINT cursor = {};
    GetCursorPos(&cursor);
    const kav::DragStep step = kav::DragTo(cursor.x, cursor.y, measure, dock_, width, grab.x, grab.y, height);
    state = step.state;
    Place(w, step.place);
    if (!DW_Idle()) break;
    Sleep(1);
  }
  g_tracking = false;
  SetDock(state);
}

void CMainWnd::SetDock(uint16_t state) {
  if (state == dock_) return;
  HWND w = g_mainWindow;
  if (state == kav::DOCK_NONE) {
    dock_ = kav::DOCK_NONE;
    if (appBar_ != nullptr) {
      appBar_->SetState(kav::DOCK_NONE);
      appBar_.reset();
    }
    return;
  }
  RECT frame = {};
  GetWindowRect(w, &frame);
  // Docked from the menu or at start-up, no drag has seen the undocked height: keep it for
  // Dock > Off, as a drag would have.
  if (dock_ == kav::DOCK_NONE) kav::DragStartHeight(frame.bottom - frame.top, kav::DockedHeight(WorkArea()), &savedHeight_);
  appBar_.reset();
  appBar_ = std::make_unique<CAppBar>(w, state);
  Place(w, kav::DockPlacement(state, WorkArea(), frame.right - frame.left));
  dock_ = state;
  appBar_->SetPos();
}

void CMainWnd::OnMinMaxInfo(HWND window, MINMAXINFO* info) {
  if (info == nullptr) return;
  RECT frame = {};
  GetWindowRect(window, &frame);
  const kav::TrackLimits t =
      kav::LimitsFor(GetSystemMetrics(SM_CXSIZEFRAME), dock_, g_tracking, frame.bottom - frame.top);
  info->ptMinTrackSize.x = t.minWidth;
  info->ptMaxTrackSize.x = t.maxWidth;
  info->ptMinTrackSize.y = t.minHeight;
  if (t.fixHeight) info->ptMinTrackSize.y = info->ptMaxTrackSize.y = t.fixedHeight;
}

void CMainWnd::OnShowWindow(bool shown) {
  // A hidden window gives its screen edge back and takes it again when shown.
  if (!shown) {
    savedDock_ = dock_;
    SetDock(kav::DOCK_NONE);
  } else {
    SetDock(savedDock_);
  }
}
