// The search wizard: a criteria page that sends one search to the server, and a results page
// that lists what comes back and adds the chosen members to the contact list.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstring>
#include <string>

#include "common/error.h"
#include "outside/tether/tether.h"
#include "proto/records.h"
#include "wizards/enrol.h"
#include "wizards/enrol_state_win.h"
#include "wizards/resource.h"
#include "wizards/search_rules.h"
#include "wizards/wizard_win.h"

namespace enrol {

namespace {

// One search wizard at a time.
std::atomic<bool> g_findOpen{false};
using AddUserFn = void (*)(USER_INFO_STRUCT info, bool loading);
using GetVarFn = char* (*)(unsigned long number, unsigned long which);

// rollo's exports, found in the process: the client loads rollo before any wizard runs.
// Without rollo, a program that exports its own (a test) takes the members.
FARPROC RolloExport(const char* name) {
  // A loaded rollo.dll is asked first, and the running program's own exports only when rollo is
  // not loaded or lacks the name. Null means neither has it, so both callers test the result
  // before casting it.
  FARPROC f = nullptr;
  if (HMODULE rollo = GetModuleHandleA("rollo.dll")) f = GetProcAddress(rollo, name);
  if (f == nullptr) f = GetProcAddress(GetModuleHandleA(nullptr), name);
  return f;
}

void AddUser(const USER_INFO_STRUCT& user) {
  if (FARPROC add = RolloExport("DU_AddUser")) reinterpret_cast<AddUserFn>(reinterpret_cast<void*>(add))(user, false);
}

// Whether the number is on the contact list already (rollo answers its status for a listed one).
bool Listed(uint32_t number) {
  FARPROC get = RolloExport("DU_GetVar");
  // Without the export no number counts as listed, and each selected row then goes on to AddUser.
  return get != nullptr && reinterpret_cast<GetVarFn>(reinterpret_cast<void*>(get))(number, 10) != nullptr;
}

// What DZ_Find and the criteria page share. It lives on DZ_Find's stack and is declared before the
// pages, so the page's reference stays valid until the page is gone.
struct Find {
  UINT_PTR socket = 0;
  SEARCH_INFO_STRUCT request = {};
  CErrorReporter reporter;
};

class CCriteriaPage : public CWizardPage {
 public:
  explicit CCriteriaPage(Find& find) : find_(find) {}

 protected:
  void OnInit() override {
    SetText(IDC_EXPLAIN,
            "Welcome to the KAV Search Wizard. Choose a search method to find users to add to "
            "your list.");
    // Each text limit is one below what BuildSearchRequest accepts (50, 20, 25 and 25). Nine
    // digits give at most 999999999, which fits a signed 32-bit number.
    Limit(IDC_FIND_EMAIL, 49);
    Limit(IDC_FIND_NICK, 19);
    Limit(IDC_FIND_FIRST, 24);
    Limit(IDC_FIND_LAST, 24);
    Limit(IDC_FIND_NUMBER, 9);
    // Checking a radio from code sends no BN_CLICKED, so OnCommand does not run and EnableFor has
    // to be called here. The call also needs the three radio ids to stay consecutive, 1021 to
    // 1023.
    CheckRadioButton(Window(), IDC_BY_EMAIL, IDC_BY_NUMBER, IDC_BY_EMAIL);
    EnableFor(IDC_BY_EMAIL);
  }
  void OnActive() override {
    // Runs on each return through Back too, so a new search starts from an empty request.
    std::memset(&find_.request, 0, sizeof find_.request);
    SetButtons(PSWIZB_NEXT);
  }
  bool OnCommand(int id, int code) override {
    if (code != BN_CLICKED || id < IDC_BY_EMAIL || id > IDC_BY_NUMBER) return false;
    EnableFor(id);
    return true;
  }
  // Returning false keeps the member on this page. The empty check comes before the sign-in check,
  // so an empty search while signed out reports the empty fields.
  bool OnNext() override {
    SearchCriteria c;
    // E-mail needs no branch because it is the default method of SearchCriteria.
    if (Checked(IDC_BY_NAMES)) {
      c.method = SearchMethod::kNames;
    } else if (Checked(IDC_BY_NUMBER)) {
      c.method = SearchMethod::kNumber;
    }
    // Disabled boxes are read as well and may still hold text typed earlier; BuildSearchRequest
    // picks only those of the chosen method.
    c.email = TextOf(IDC_FIND_EMAIL);
    c.nick = TextOf(IDC_FIND_NICK);
    c.firstName = TextOf(IDC_FIND_FIRST);
    c.lastName = TextOf(IDC_FIND_LAST);
    c.number = TextOf(IDC_FIND_NUMBER);
    if (!BuildSearchRequest(c, &find_.request)) {
      find_.reporter.ShowInfo("%s", kEmptySearch);
      return false;
    }
    // The server answers searches only on a signed-in connection; anything else waits in vain.
    if (find_.socket == 0) {
      find_.reporter.ShowInfo("%s", kSearchOffline);
      return false;
    }
    // The whole fixed-size record is sent, with the bytes after each text already zeroed by
    // BuildSearchRequest.
    DS_WPacket(static_cast<SOCKET>(find_.socket), PK_SEARCH, &find_.request,
               static_cast<int>(sizeof find_.request));
    return true;
  }

 private:
  void EnableFor(int radio) {
    const bool email = radio == IDC_BY_EMAIL, names = radio == IDC_BY_NAMES;
    EnableWindow(GetDlgItem(Window(), IDC_FIND_EMAIL), email);
    for (int id : {IDC_FIND_NICK, IDC_FIND_FIRST, IDC_FIND_LAST}) EnableWindow(GetDlgItem(Window(), id), names);
    EnableWindow(GetDlgItem(Window(), IDC_FIND_NUMBER), radio == IDC_BY_NUMBER);
  }

  Find& find_;
};

// waiting_ governs this page: OnActive sets it, and either PK_SEARCH_DONE or the timer clears it,
// whichever comes first. While it is set neither Back nor Finish is offered; once it is clear,
// later packets are dropped until the page is activated again.
class CResultsPage : public CWizardPage {
 public:
  CResultsPage() = default;

 protected:
  void OnInit() override {
    // Publishes this window for the delivery of results. OnDestroy withdraws it, and DZ_Find
    // clears it once more after the wizard has run.
    g_resultsPage = Window();
    SetText(IDC_EXPLAIN,
            "Select the users you would like to add to your contact list and press 'Add'. Press "
            "'Finish' to exit the wizard.");
    HWND list = List();
    // Dragging a header changes only the display order. Column indexes stay the same, so OnCommand
    // still reads the number from column 0.
    ListView_SetExtendedListViewStyle(list, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT |
                                                LVS_EX_HEADERDRAGDROP | LVS_EX_ONECLICKACTIVATE);
    ListView_SetHoverTime(list, 1000);
    static const struct {
      const char* title;
      int width;
    } kColumns[] = {{"KAV#", 50}, {"E-Mail", 100}, {"Nick Name", 100}, {"First Name", 100}, {"Last Name", 100}};
    int i = 0;
    for (const auto& col : kColumns) {
      LVCOLUMNA c = {};
      c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
      c.fmt = LVCFMT_LEFT;
      c.cx = col.width;
      c.pszText = const_cast<char*>(col.title);
      c.iSubItem = i;
      // i serves as both column position and subitem number, so the order of kColumns must match
      // the texts array in OnUser and the cols array in OnCommand.
      ListView_InsertColumn(list, i++, &c);
    }
  }
  void OnActive() override {
    SetText(IDC_FIND_STATUS, "Status: Waiting for search data...");
    // A second search after Back reuses this page, so the rows of the previous one have to go;
    // SearchDoneStatus also depends on the row count.
    ListView_DeleteAllItems(List());
    SetButtons(PSWIZB_DISABLEDFINISH);
    waiting_ = true;
    // The 20 seconds run from here to PK_SEARCH_DONE; an arriving row does not restart them.
    SetTimer(Window(), kAnswerTimer, kSearchAnswerMs, nullptr);
  }
  void OnTimer(UINT_PTR id) override {
    if (id != kAnswerTimer) return;
    // A window timer repeats until killed. Killing it does not remove a WM_TIMER already queued,
    // so the waiting_ test below stops a late one from overwriting the final status.
    KillTimer(Window(), kAnswerTimer);
    if (!waiting_) return;
    waiting_ = false;
    SetButtons(PSWIZB_BACK | PSWIZB_FINISH);
    SetText(IDC_FIND_STATUS, kSearchNoAnswer);
  }
  void OnUser(WPARAM, LPARAM lParam) override {
    const auto& packet = *reinterpret_cast<const PACKET_DATA*>(lParam);
    if (!waiting_) return;  // an answer after the page gave up on it
    if (packet.type == PK_SEARCH_DONE) {
      waiting_ = false;
      KillTimer(Window(), kAnswerTimer);
      SetButtons(PSWIZB_BACK | PSWIZB_FINISH);
      size_t length = packet.length;
      // The length is what the packet claims, so it is capped to the payload array before anything
      // reads that far. The same cap applies to result packets below.
      if (length > sizeof packet.payload) length = sizeof packet.payload;
      SetText(IDC_FIND_STATUS, SearchDoneStatus(reinterpret_cast<const uint8_t*>(packet.payload), length,
                                                static_cast<size_t>(ListView_GetItemCount(List()))));
      return;
    }
    size_t size = packet.length;
    if (size > sizeof packet.payload) size = sizeof packet.payload;
    ResultRow row;
    // A record that is too short adds no row and leaves the status alone, and the page goes on
    // waiting.
    if (!ResultRowFromPacket(packet.payload, size, &row)) return;
    // Newest first.
    HWND list = List();
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    // Inserting at 0 pushes older rows down: 10001, 10002, 10003 arriving in that order are listed
    // as 10003, 10002, 10001. The list copies the text, so the local row may go away afterwards.
    item.iItem = 0;
    item.pszText = const_cast<char*>(row.number.c_str());
    const int at = ListView_InsertItem(list, &item);
    if (at < 0) return;
    const std::string* texts[] = {&row.email, &row.nick, &row.firstName, &row.lastName};
    for (int col = 1; col <= 4; ++col)
      ListView_SetItemText(list, at, col, const_cast<char*>(texts[col - 1]->c_str()));
    SetText(IDC_FIND_STATUS, "Status: Receiving search info...");
  }
  // Builds each contact from the text in the list, as no separate copy of the results is kept.
  // Rows are taken from the top and stay listed afterwards; with none selected, AddStatus asks the
  // member to select some.
  bool OnCommand(int id, int code) override {
    if (id != IDC_ADD_SELECTED || code != BN_CLICKED) return false;
    HWND list = List();
    const int count = ListView_GetItemCount(list);
    AddOutcome outcome;
    for (int i = 0; i < count; ++i) {
      if (!(ListView_GetItemState(list, i, LVIS_SELECTED) & LVIS_SELECTED)) continue;
      ResultRow row;
      std::string* cols[] = {&row.number, &row.email, &row.nick, &row.firstName, &row.lastName};
      for (int col = 0; col < 5; ++col) {
        // The longest column is the e-mail at 50 characters, so 64 bytes hold any column with its
        // terminator.
        char text[64] = {};
        ListView_GetItemText(list, i, col, text, sizeof text);
        *cols[col] = text;
      }
      const USER_INFO_STRUCT user = UserFromRow(row);
      if (Listed(user.number)) {
        // The status names the row's nickname, even where the contact gets another: nickname B of
        // 10002 is reported as B but stored as 10002.
        outcome.listed.push_back(row.nick.empty() ? row.number : row.nick);
        continue;
      }
      AddUser(user);
      outcome.added.push_back(row.nick.empty() ? row.number : row.nick);
    }
    SetText(IDC_FIND_STATUS, AddStatus(outcome).c_str());
    return true;
  }
  void OnDestroy() override {
    HWND self = Window();
    // Clears the handle only if it is still this window's, so a handle published by another page
    // is left alone. The exchange needs a variable it can write to, hence self.
    g_resultsPage.compare_exchange_strong(self, nullptr);
  }

 private:
  // find_test_win.cpp sends WM_TIMER with id 1 to end the wait early, so the two must change
  // together.
  static constexpr UINT_PTR kAnswerTimer = 1;
  HWND List() const { return GetDlgItem(Window(), IDC_RESULTS); }
  bool waiting_ = false;
};

}  // namespace

}  // namespace enrol

// Runs the wizard and returns once it has closed. The flag is tested and set in one step, so a
// second call gets FALSE at once, even from the same thread while the wizard dispatches messages.
// A zero socket still opens the wizard, but OnNext then refuses to search.
extern "C" ENROL_API BOOL ENROL_CALL DZ_Find(HWND parent, UINT_PTR socket) {
  if (enrol::g_findOpen.exchange(true)) return FALSE;
  BOOL finished = FALSE;
  {
    enrol::Find find;
    find.socket = socket;
    enrol::CCriteriaPage criteria(find);
    enrol::CResultsPage results;
    // Declared after the pages so that it is destroyed before them, since it is given their
    // addresses.
    CWizard wizard(enrol::g_instance);
    wizard.AddPage(IDD_SEARCH_CRITERIA, &criteria);
    wizard.AddPage(IDD_SEARCH_RESULTS, &results);
    finished = wizard.Run(" ", parent) >= 1 ? TRUE : FALSE;
    enrol::g_resultsPage = nullptr;
    find.socket = 0;
  }
  // Released only after the inner block has destroyed the wizard and its pages, so a new run
  // cannot overlap this one's cleanup.
  enrol::g_findOpen = false;
  return finished;
}
