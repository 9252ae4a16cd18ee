// The list view wrapper over a real list-view control: item order, keys, the selection it
// reports, icons by name and the list look.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/listview_win.h"

namespace {

// Each test gets a new report-mode control under a parent that is never shown. Single selection is
// not asked for, so several items may be selected while one has the focus.
class ListFixture : public testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    parent_ = CreateWindowA("STATIC", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    control_ = CreateWindowA(WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 300, 200, parent_, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(nullptr, control_);
  }
  // The parent takes its child control with it. A wrapper made in a test body is gone by then, so
  // its destructor still meets a live window.
  void TearDown() override { DestroyWindow(parent_); }
  std::vector<int> Keys(const CListView& list) {
    std::vector<int> keys;
    for (int i = 0; i < list.Count(); ++i) keys.push_back(list.KeyAt(i));
    return keys;
  }
  HWND parent_ = nullptr;
  HWND control_ = nullptr;
};

TEST_F(ListFixture, ItemsGoAtTheEndOrAtTheTop) {
  for (bool top : {false, true}) {
    CListView list(control_, top);
    // Both passes share one control, and the first wrapper leaves its items behind when it ends.
    // Without this the second pass would list six keys, not three.
    ListView_DeleteAllItems(control_);
    for (int key : {0, 1, 2}) list.InsertItem(key, -1);
    EXPECT_EQ(top ? std::vector<int>({2, 1, 0}) : std::vector<int>({0, 1, 2}), Keys(list));
  }
}

TEST_F(ListFixture, KeysFindDeleteAndTheSelection) {
  CListView list(control_);
  EXPECT_TRUE(list.InsertColumn("Name", 100, LVCFMT_LEFT));
  for (int key : {10, 20, 30}) list.InsertItem(key, -1);
  EXPECT_EQ(1, list.FindItem(20));
  EXPECT_EQ(-1, list.FindItem(99));
  EXPECT_EQ(-1, list.SelectedKey());

  int index = -1;
  ListView_SetItemState(control_, 2, LVIS_SELECTED, LVIS_SELECTED);
  // Item 2 is selected and item 0 has the focus, so no single item has both and the result is -1.
  ListView_SetItemState(control_, 0, LVIS_FOCUSED, LVIS_FOCUSED);
  EXPECT_EQ(-1, list.SelectedKey(&index)) << "selected but not focused";
  ListView_SetItemState(control_, 2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(30, list.SelectedKey(&index));
  EXPECT_EQ(2, index);

  list.DeleteItem(list.FindItem(20));
  EXPECT_EQ(std::vector<int>({10, 30}), Keys(list));
  list.DeleteAll();
  EXPECT_EQ(0, list.Count());
  // Reads the style bit, as IsWindowVisible would be false under the hidden parent.
  EXPECT_TRUE(GetWindowLongA(control_, GWL_STYLE) & WS_VISIBLE) << "shown again after emptying";
}

TEST_F(ListFixture, IconsByNameAndTheListLook) {
  CListView list(control_);
  // The control hands back the wrapper's own list, so the icons added below can be counted through
  // it.
  HIMAGELIST images = ListView_GetImageList(control_, LVSIL_SMALL);
  ASSERT_NE(nullptr, images);
  EXPECT_FALSE(list.AddIcon("NoSuchIcon"));
  EXPECT_TRUE(list.AddIcon("Quake2"));
  EXPECT_TRUE(list.AddIcon("del"));
  EXPECT_EQ(2, ImageList_GetImageCount(images)) << "a missing icon takes no index";
  EXPECT_EQ(RGB(0, 0, 0), ListView_GetBkColor(control_));
  EXPECT_EQ(RGB(0, 255, 0), ListView_GetTextColor(control_));
  EXPECT_TRUE(ListView_GetExtendedListViewStyle(control_) & LVS_EX_FULLROWSELECT);
}

}  // namespace
