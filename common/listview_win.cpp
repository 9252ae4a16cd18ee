/*
 * Drives a list-view control through window messages, with the control as the only store of items.
 * Each item's key sits in its lParam and its text is a callback, answered by the owner when drawn.
 * Inserts, deletes and sorts shift indices but not keys, so FindItem turns a key into the index of
 * the moment.
 */
#include "common/listview_win.h"

#include "icons/iconry.h"

CImageList::CImageList() : list_(ImageList_Create(16, 16, ILC_COLOR4 | ILC_MASK, 0, 20)) {}

CImageList::~CImageList() {
  if (list_) ImageList_Destroy(list_);
}

bool CImageList::AddIcon(const char* name) {
  if (!list_ || !name) return false;
  auto icon = static_cast<HICON>(DR_Icon(name));
  // Leaves before anything is added, so the next icon gets the index this one would have had.
  if (!icon) return false;
  return ImageList_AddIcon(list_, icon) >= 0;
}

CListView::CListView(HWND control, bool insertAtTop) : control_(control), insertAtTop_(insertAtTop) {
  ListView_SetImageList(control_, images_.Handle(), LVSIL_SMALL);
  ListView_SetExtendedListViewStyle(control_, LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_ONECLICKACTIVATE);
  ListView_SetBkColor(control_, RGB(0, 0, 0));
  ListView_SetTextBkColor(control_, RGB(0, 0, 0));
  ListView_SetTextColor(control_, RGB(0, 255, 0));
}

// The body runs before images_ is destroyed, so the list is still valid while it is detached.
CListView::~CListView() {
  // The control may outlive the wrapper; it must not keep a destroyed image list.
  if (IsWindow(control_)) ListView_SetImageList(control_, nullptr, LVSIL_SMALL);
}

bool CListView::InsertColumn(const char* text, int width, int format) {
  LVCOLUMNA column = {};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
  column.fmt = format;
  column.cx = width;
  column.pszText = const_cast<char*>(text);
  // An index past the last column puts the new one at the end, so 100 appends while there are
  // fewer columns than that.
  return SendMessageA(control_, LVM_INSERTCOLUMNA, 100, reinterpret_cast<LPARAM>(&column)) >= 0;
}

int CListView::InsertItem(int key, int image) {
  LVITEMA item = {};
  // Without LVIF_IMAGE the control ignores iImage, so a negative image is never used as an index.
  item.mask = LVIF_TEXT | LVIF_PARAM | (image >= 0 ? LVIF_IMAGE : 0);
  item.iItem = insertAtTop_ ? 0 : Count();
  item.pszText = LPSTR_TEXTCALLBACKA;
  item.iImage = image;
  item.lParam = key;
  return static_cast<int>(SendMessageA(control_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
}

int CListView::FindItem(int key) const {
  LVFINDINFOA find = {};
  find.flags = LVFI_PARAM;
  find.lParam = key;
  // The -1 starts the search before the first item; with duplicate keys the lowest index wins.
  return static_cast<int>(SendMessageA(control_, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

void CListView::DeleteItem(int index) { ListView_DeleteItem(control_, index); }

void CListView::DeleteAll() {
  ShowWindow(control_, SW_HIDE);
  ListView_DeleteAllItems(control_);
  ShowWindow(control_, SW_SHOW);
}

// `*index` is written only on a match. A key of -1 could not be told from no selection.
int CListView::SelectedKey(int* index) const {
  if (ListView_GetSelectedCount(control_) == 0) return -1;
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    const UINT state = ListView_GetItemState(control_, i, LVIS_SELECTED | LVIS_FOCUSED);
    if (state == (LVIS_SELECTED | LVIS_FOCUSED)) {
      if (index) *index = i;
      return KeyAt(i);
    }
  }
  return -1;
}

int CListView::Count() const { return ListView_GetItemCount(control_); }

int CListView::KeyAt(int index) const {
  LVITEMA item = {};
  item.mask = LVIF_PARAM;
  item.iItem = index;
  if (!SendMessageA(control_, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return -1;
  return static_cast<int>(item.lParam);
}

void CListView::Sort(PFNLVCOMPARE compare, LPARAM context) { ListView_SortItems(control_, compare, context); }
