/*
 * Holds the three bitmaps of a skin and paints them as one column down the window. The folder is
 * taken once, at construction, and both loading and scanning build their paths from it. Painting
 * draws what Load put into the bitmaps, at the places kav::PlanBackground works out from their
 * heights.
 */
#include "client/skin_win.h"

#include <cstdio>

#include "client/layout.h"
#include "client/menus.h"
#include "proto/text.h"

CSkin::CSkin()
    : top_(std::make_unique<CBitmap>()), middle_(std::make_unique<CBitmap>()), bottom_(std::make_unique<CBitmap>()) {
  // A buffer that is too small makes the call return the size it needs, so that case, like a
  // failure, leaves the folder empty.
  const DWORD n = GetCurrentDirectoryA(sizeof(folder_), folder_);
  if (n == 0 || n >= sizeof(folder_)) folder_[0] = '\0';
}

CSkin::~CSkin() = default;

bool CSkin::Load(const char* name) {
  kav::CopyText(name_, sizeof(name_), name);
  const char* const parts[] = {"-T", "-M", "-B"};
  CBitmap* const targets[] = {top_.get(), middle_.get(), bottom_.get()};
  for (int i = 0; i < 3; ++i) {
    char path[MAX_PATH * 2];
    snprintf(path, sizeof(path), "%s\\skins\\%s%s", folder_, name_, parts[i]);
    // By now name_ is the new name, so name() gives the requested skin even after a failure.
    if (!targets[i]->Load(path, true)) return false;
  }
  return true;
}

void CSkin::Scan() {
  list_.clear();
  char pattern[MAX_PATH + 20];
  snprintf(pattern, sizeof(pattern), "%s\\skins\\*.bmp", folder_);
  WIN32_FIND_DATAA found = {};
  HANDLE find = FindFirstFileA(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) kav::AddSkinName(&list_, found.cFileName);
  } while (FindNextFileA(find, &found));
  FindClose(find);
}

void CSkin::PaintBackground(HWND window, HDC surface) {
  RECT client = {};
  GetClientRect(window, &client);
  PaintBackground(surface, client.bottom - client.top);
}

void CSkin::PaintBackground(HDC surface, int clientHeight) {
  top_->Paint(surface, 0, 0);
  const kav::TilePlan plan =
      kav::PlanBackground(clientHeight, top_->height(), middle_->height(), bottom_->height());
  // An unloaded middle part draws nothing: once is enough to have the failure logged.
  const int copies = middle_->handle() != nullptr ? plan.middleCount : (plan.middleCount > 0 ? 1 : 0);
  // With a top 100 high and a middle 20 high, the copies start at 100, 120, 140.
  for (int i = 0; i < copies; ++i) middle_->Paint(surface, 0, top_->height() + i * middle_->height());
  bottom_->Paint(surface, 0, plan.bottomY);
}
