/*
 * Feeds the rotation from the ads folder and puts its current ad on the window. Rotate asks
 * rotation_ for the next ad, which calls back into LoadBitmap and ReadInfo on this same object;
 * the window is then invalidated and Paint draws whatever bitmap_ holds. The folder is fixed at
 * construction, so a later change of the current directory does not move it.
 */
#include "client/adrotator_win.h"

#include <shellapi.h>

#include "common/file_win.h"

CAdRotator::CAdRotator(HWND window, const RECT& rect) : window_(window), rect_(rect) {
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof folder, folder);
  folder_ = folder;
  for (int n = 0; n < kav::kBuiltInAds; ++n) {
    const std::vector<uint8_t> info = kav::BuildAdInfo(kav::kBuiltInAdEntries[n].link, kav::kBuiltInAdEntries[n].text);
    CFile f;
    if (f.CreateNew((kav::AdPath(folder_, n) + "i").c_str()))
      f.Write(info.data(), static_cast<unsigned long>(info.size()));
  }
}

CAdRotator::~CAdRotator() = default;

bool CAdRotator::LoadBitmap(int number) {
  // Each load replaces the bitmap, a failed one too: the banner then shows none.
  bitmap_ = std::make_unique<CBitmap>();
  haveBitmap_ = bitmap_->Load(kav::AdPath(folder_, number).c_str(), false);
  return haveBitmap_;
}

bool CAdRotator::ReadInfo(int number, std::vector<uint8_t>* bytes) {
  CFile f;
  if (!f.OpenExisting((kav::AdPath(folder_, number) + "i").c_str())) return false;
  // The buffer takes at most one record of 3260 bytes and is then cut to what was read, so
  // ReadAdInfo sees the true length of a short file.
  bytes->assign(kav::kAdInfoSize, 0);
  const unsigned long got = f.Read(bytes->data(), static_cast<unsigned long>(bytes->size()));
  bytes->resize(got);
  return true;
}

void CAdRotator::Rotate() {
  if (rotation_.Rotate() && window_ != nullptr) InvalidateRect(window_, &rect_, FALSE);
}

void CAdRotator::Paint(HDC surface) {
  if (!haveBitmap_ || !bitmap_) return;
  // Drawn unscaled; an oversized picture stays inside the banner.
  const int saved = SaveDC(surface);
  // The clip begins where the picture does, one pixel inside the left and top edges.
  IntersectClipRect(surface, rect_.left + 1, rect_.top + 1, rect_.right, rect_.bottom);
  bitmap_->Paint(surface, rect_.left + 1, rect_.top + 1);
  RestoreDC(surface, saved);
}

bool CAdRotator::OpenLink() {
  const std::string& link = rotation_.current().link;
  if (!kav::AdLinkOpens(link)) return false;
  ShellExecuteA(nullptr, "open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return true;
}
