// The system's list look over a list-view control in report mode: black background, green
// text, full-row selection, small icons by name. Items carry an integer key (normally the
// index of the record they show in the owner's array); their texts are asked of the owner
// on demand (LVN_GETDISPINFO), and items are found, deleted and read back by key.
#pragma once
#include <windows.h>
#include <commctrl.h>

// Owns one image list of 16x16 icons with a mask, growing 20 at a time.
class CImageList {
 public:
  CImageList();
  virtual ~CImageList();
  CImageList(const CImageList&) = delete;
  CImageList& operator=(const CImageList&) = delete;

  HIMAGELIST Handle() const { return list_; }
  // Appends the named icon of the icon library; false when it has none or it cannot be added.
  bool AddIcon(const char* name);

 private:
  HIMAGELIST list_;
};

// Wraps a control it does not own. `insertAtTop` puts new items first (the contact list's
// logs), otherwise they go at the end.
class CListView {
 public:
  explicit CListView(HWND control, bool insertAtTop = false);
  virtual ~CListView();
  CListView(const CListView&) = delete;
  CListView& operator=(const CListView&) = delete;

  HWND Handle() const { return control_; }
  bool AddIcon(const char* name) { return images_.AddIcon(name); }
  // Appends a column: header text, width in pixels, LVCFMT_* alignment (0 = left).
  bool InsertColumn(const char* text, int width, int format);
  // An item whose texts are asked for on demand; no image when `image` is below 0.
  int InsertItem(int key, int image);
  int FindItem(int key) const;
  void DeleteItem(int index);
  // Hidden while emptied so a long list does not repaint item by item.
  void DeleteAll();
  // Key of the first item that is both selected and focused, or -1.
  int SelectedKey(int* index = nullptr) const;
  int Count() const;
  int KeyAt(int index) const;  // -1 when there is no such item
  // Sorts by the keys with `compare(key1, key2, context)`.
  void Sort(PFNLVCOMPARE compare, LPARAM context);

 private:
  HWND control_;
  bool insertAtTop_;
  CImageList images_;
};
