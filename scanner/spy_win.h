// The scanner window's state and the scan engine that fills it. The window object is the
// state record: the window thread alone touches its lists, entries and counters; the scan
// threads reach it only through its ScanJob's stop flag, posted WM_SPY_RESULT and WM_SPY_DONE.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/listview_win.h"
#include "outside/panes/dialog_win.h"
#include "scanner/q2list.h"
#include "scanner/q2query.h"
#include "scanner/scan_win.h"

namespace scout {

HINSTANCE Module();

class SpyWindow : public panes::CDialog {
 public:
  SpyWindow(HWND parent, int game) : parent_(parent), game_(game) {}
  ~SpyWindow() override;

 private:
  LRESULT WindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnInit() override;
  void Layout();
  void Update();
  void StopRequest();
  void Done();
  void Launch();
  void ShowOptions();
  void ShowCounts();
  void RefillServers();
  int SlotOf(const std::string& host, int port) const;
  bool Target(ListEntry* out) const;
  void MenuCommand(int id);
  void ShowMenu(bool fromLeft);
  void ShowFavourites();
  void FavouriteText(NMLVDISPINFOA& info);
  LRESULT OnFavouritesNotify(const NMHDR& header);
  void OnRefreshed(CServerQuery* query);
  void ApplySavedSort();
  void OnResult(CServerQuery* query);
  LRESULT OnListNotify(const NMHDR& header);
  void ServerText(NMLVDISPINFOA& info);
  void DetailText(NMLVDISPINFOA& info);
  void ShowDetails(int slot);
  void ServerColumnClick(int column);
  void SortPlayers(int column, int direction);
  void SortRules(int column, int direction);
  void ClearAll();

  static int CALLBACK CompareServerKeys(LPARAM a, LPARAM b, LPARAM self);
  static int CALLBACK ComparePlayerKeys(LPARAM a, LPARAM b, LPARAM self);
  static int CALLBACK CompareRuleKeys(LPARAM a, LPARAM b, LPARAM self);

  HWND parent_;
  int game_;
  std::unique_ptr<CListView> servers_, players_, rules_, left_;
  std::vector<std::unique_ptr<CServerEntry>> slots_;
  ScanBudget budget_;  // what the current scan's listed details may still hold
  int detailSlot_ = -1;  // the entry whose players and rules are shown
  int answered_ = 0;
  int timedOut_ = 0;
  ScanJob scan_;
  bool scanning_ = false;
  int sortColumn_ = 0;     // handed to the comparators
  int sortDirection_ = 1;  // also the direction of this window's most recent sort
  size_t total_ = 0;  // servers the scan asks
  ListSurvey survey_;
  ServerFilter filter_;
  std::vector<ListEntry> favourites_;  // kept in KAV.ini [Favourites], shown in the left pane
  bool menuFromLeft_ = false;          // the open menu is about the selected favourite
};

}  // namespace scout
