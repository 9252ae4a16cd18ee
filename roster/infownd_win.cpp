// The member information window: a contact's number, nickname, names and e-mail address, a
// request for fresh information, and the member's e-mail program addressed to the contact.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "proto/mainmsg.h"
#include "outside/panes/dialog_win.h"
#include "outside/panes/panes.h"
#include "roster/contact_windows_win.h"
#include "roster/pane.h"
#include "roster/rollo.h"
#include "roster/rollo_res.h"
#include "roster/rollo_shell_win.h"

namespace rollo {

namespace {

const char kNotShared[] = "not shared";
// How long Update waits for the server's answer before saying there was none.
constexpr UINT kInfoReplyMs = 15000;
constexpr UINT_PTR kReplyTimer = 1;

constexpr const char* kInfoClass = "KAVUInfo";

// Keeps the contact's number and no copy of the record: each use looks the contact up again, so
// the window picks up later changes and copes with a contact that has left the list. An update
// goes round through the engine: the button calls RequestInfo, the reply arrives in DW_GotInfoRes,
// and MSG_INFO_UPDATED leads back to Fill.
class CInfoWindow : public panes::CDialog {
 public:
  explicit CInfoWindow(const USER_INFO_STRUCT& contact) : number_(contact.number) {}

 protected:
  void OnInit() override {
    HWND window = Window();
    SetClassLongPtrA(window, GCLP_HICON, reinterpret_cast<LONG_PTR>(LoadIcon(nullptr, IDI_INFORMATION)));
    SetForegroundWindow(window);
    DW_Center(window, TRUE);
    Fill();
    SetText(IDC_INFO_STATUS, "Ready.");
  }

  LRESULT WindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == MSG_INFO_UPDATED) {
      // The message goes to each open information window, whichever contact it shows, so the
      // number picks the right one. It may also come after the time-out or without a request;
      // killing a timer that is not running does no harm.
      if (static_cast<uint32_t>(wParam) == number_) {
        KillTimer(Window(), kReplyTimer);
        Fill();
        EnableWindow(Item(IDC_INFO_UPDATE), TRUE);
        SetText(IDC_INFO_STATUS, "Information Updated!");
      }
      return 0;
    }
    if (message == WM_TIMER && wParam == kReplyTimer) {
      // A window timer repeats until it is killed; without this the text would be set again every
      // 15 seconds.
      KillTimer(Window(), kReplyTimer);
      EnableWindow(Item(IDC_INFO_UPDATE), TRUE);
      SetText(IDC_INFO_STATUS, "No reply from the KAV server. Try Update again later.");
      return 0;
    }
    if (message == WM_CLOSE) {
      DestroyWindow(Window());
      return 0;
    }
    return CDialog::WindowMessage(message, wParam, lParam);
  }

  bool OnCommand(int id, int code) override {
    if (code != BN_CLICKED) return false;
    switch (id) {
      case IDCANCEL:
        DestroyWindow(Window());
        return true;
      case IDC_INFO_UPDATE:
        if (!Current(nullptr)) return true;  // no longer on the list
        if (!Engine() || !Engine()->RequestInfo(number_)) {
          SetText(IDC_INFO_STATUS, "Not signed in: sign in to KAV, then press Update.");
          return true;
        }
        // Reached only when the request went out, so a refusal leaves the button usable. From here
        // either the reply or the timer enables it again.
        EnableWindow(Item(IDC_INFO_UPDATE), FALSE);
        SetText(IDC_INFO_STATUS, "Sent Update Request...Waiting for reply");
        SetTimer(Window(), kReplyTimer, kInfoReplyMs, nullptr);
        return true;
      case IDC_INFO_SEND_EMAIL: {
        USER_INFO_STRUCT c;
        if (!Current(&c)) return true;
        // An address that fails the check does not reach the shell; the message then tells an
        // empty address from a malformed one.
        if (!WellFormedEmail(c.email, sizeof c.email)) {
          MessageBoxA(Window(), c.email[0] ? kNoEmailText : "This member does not share an e-mail address.", "KAV",
                      MB_OK | MB_ICONINFORMATION);
          return true;
        }
        // The 8 extra bytes hold the 7 characters of "mailto:" and a terminator, so the longest
        // address is not cut.
        char url[sizeof c.email + 8];
        snprintf(url, sizeof url, "mailto:%s", c.email);
        auto open = Outside().shellOpen ? Outside().shellOpen : ::ShellExecuteA;
        open(Window(), "open", url, nullptr, nullptr, SW_SHOWNORMAL);
        return true;
      }
      default:
        return false;
    }
  }

 private:
  // On false, `out` is left untouched; a null `out` only asks whether the contact is still there.
  bool Current(USER_INFO_STRUCT* out) {
    USER_INFO_STRUCT c;
    if (!Engine() || !Engine()->Contact(number_, &c)) return false;
    if (out) *out = c;
    return true;
  }
  // What the contact holds now; a contact gone from the list leaves the fields as they are.
  void Fill() {
    USER_INFO_STRUCT c;
    if (!Current(&c)) return;
    char number[16];
    // Shown as a signed value: 4294967295 appears as -1.
    snprintf(number, sizeof number, "%ld", static_cast<long>(static_cast<int32_t>(c.number)));
    SetText(IDC_INFO_NUMBER, number);
    SetText(IDC_INFO_NICK, c.nick);
    // The server leaves out what the member keeps to itself.
    SetText(IDC_INFO_FIRST, c.firstName[0] ? c.firstName : kNotShared);
    SetText(IDC_INFO_LAST, c.lastName[0] ? c.lastName : kNotShared);
    SetText(IDC_INFO_EMAIL, c.email[0] ? c.email : kNotShared);
  }

  uint32_t number_;
};

// Returns TRUE for each window, matching or not, because FALSE would end the enumeration and leave
// later windows untold.
BOOL CALLBACK TellInfoWindow(HWND window, LPARAM number) {
  char name[32] = {};
  GetClassNameA(window, name, sizeof name);
  if (lstrcmpiA(name, kInfoClass) == 0) SendMessageA(window, MSG_INFO_UPDATED, static_cast<WPARAM>(number), 0);
  return TRUE;
}

}  // namespace

bool RegisterInfoWindowClass() {
  return panes::CDialog::RegisterClasses(ThisModule(), {{kInfoClass, &panes::CDialog::ProcOf<CInfoWindow>}});
}

HWND OpenInfoWindow(const USER_INFO_STRUCT& contact) {
  // The new object passes to Open and is not deleted here, even when no window results.
  HWND window = panes::CDialog::Open(ThisModule(), IDD_USER_INFO, new CInfoWindow(contact));
  if (!window) return nullptr;
  ShowWindow(window, SW_SHOW);
  return window;
}

void AnnounceInfoUpdated(uint32_t number) { EnumWindows(TellInfoWindow, static_cast<LPARAM>(number)); }

}  // namespace rollo

// Strips the four text fields in the caller's own record before the engine takes them. Windows are
// told only when GotInfo accepts the reply, and with the number it reports.
extern "C" void DW_GotInfoRes(SEARCH_INFO_STRUCT* info) {
  if (info == nullptr) return;
  DW_Strip(info->email, sizeof info->email);
  DW_Strip(info->nick, sizeof info->nick);
  DW_Strip(info->firstName, sizeof info->firstName);
  DW_Strip(info->lastName, sizeof info->lastName);
  uint32_t number = 0;
  if (rollo::Engine() && rollo::Engine()->GotInfo(info, sizeof *info, &number)) rollo::AnnounceInfoUpdated(number);
}
