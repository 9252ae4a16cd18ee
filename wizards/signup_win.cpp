// The registration wizard: seven pages that collect a new member's details into one record,
// send it to the server and wait for the new member number, or take the number and password
// of an existing account.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/error.h"
#include "proto/records.h"
#include "proto/text.h"
#include "outside/tether/tether.h"
#include "wizards/enrol.h"
#include "wizards/enrol_state_win.h"
#include "wizards/resource.h"
#include "wizards/server_rules.h"
#include "wizards/servercheck_win.h"
#include "wizards/signup_rules.h"
#include "wizards/wizard_win.h"

namespace {

using enrol::CServerCheck;
using enrol::kServerHostMax;
using enrol::ParseServerChoice;
using enrol::ServerCheck;
using enrol::ServerCheckText;

// One registration wizard at a time.
std::atomic<bool> g_open{false};

// Zero-based position in the AddPage order of RunSignup: welcome is 0 and the existing-account
// page, added seventh, is 6. Inserting or moving a page there means changing this too.
constexpr int kExistingIndex = 6;  // page index of the existing-account page
constexpr UINT_PTR kSendTimer = 10;

const char* const kNoDetailsQuestion =
    "If you do not enter any information here, the only way others\n"
    "can find you is if they know your KAV#.\n\n"
    "Are you sure you want to continue?";

// What the pages of one run share: the record they fill and the server connection.
struct Signup {
  // The pages work on this copy. RunSignup hands it to the caller only after a finish, so a
  // cancelled run leaves the caller's record as it was.
  USER_INFO_STRUCT record = {};
  UINT_PTR socket = 0;
  CErrorReporter reporter;
  // The server the wizard runs on, which the welcome page offers to change.
  bool choosesServer = false;
  std::string host;
  uint16_t port = 0;
  // Passed to the server check as it came in. When another server is chosen, only host and port
  // are written back to the caller.
  std::string key;
  bool serverChanged = false;  // another server answered: the wizard ends to go there
};

// Every page shows its explanation in the box at its top right.
class CSignupPage : public CWizardPage {
 protected:
  // The explanation pointer is kept, not the text, so it must outlive the page. The pages here
  // pass string literals.
  CSignupPage(Signup& signup, const char* explanation)
      : signup_(signup), explanation_(explanation) {}

  void OnInit() override {
    SetText(IDC_EXPLAIN, explanation_);
    Prepare();
  }
  // Hook for a page's own set-up. Overriding this instead of OnInit keeps the explanation text
  // being filled in first.
  virtual void Prepare() {}

  USER_INFO_STRUCT& Record() { return signup_.record; }
  // Shared by reference between all pages, so the Signup must be constructed before them and
  // outlive them, as the declaration order in RunSignup ensures.
  Signup& signup_;

 private:
  const char* explanation_;
};

// With a selectable server, Next does not move on at once if the server differs. OnNext starts a
// check, OnApp and OnTimer feed its events back in, and Ended either closes the wizard or gives
// the Next button back.
class CWelcomePage : public CSignupPage {
 public:
  explicit CWelcomePage(Signup& s)
      : CSignupPage(s,
                    "Welcome to the KAV Registration Wizard. This wizard will quickly and easily "
                    "help you set up a new account on KAV. Your #1 source for fun, friends, and "
                    "firepower.") {}

 protected:
  void Prepare() override {
    // Starts the run with an empty record. The member number in particular must be 0 until a reply
    // arrives, because CSendingPage::OnFinish takes a nonzero number as success.
    std::memset(&Record(), 0, sizeof(USER_INFO_STRUCT));
    // Built here and not in the constructor because the check needs the page's window. OnNext,
    // OnApp and OnTimer use check_ without testing it, so this has to run before them.
    check_ = std::make_unique<CServerCheck>(Window(), kCheckConnect, kCheckSocket, kCheckTimer);
    SendDlgItemMessageA(Window(), IDC_SERVER_HOST, EM_LIMITTEXT, kServerHostMax, 0);
    // Five characters are enough for the highest port, 65535.
    SendDlgItemMessageA(Window(), IDC_SERVER_PORT, EM_LIMITTEXT, 5, 0);
    SetDlgItemTextA(Window(), IDC_SERVER_HOST, signup_.host.c_str());
    // Port 0 is shown as an empty field. The temporary string lives until the end of the whole
    // call, so its c_str() stays valid for it.
    SetDlgItemTextA(Window(), IDC_SERVER_PORT, signup_.port ? std::to_string(signup_.port).c_str() : "");
    if (!signup_.choosesServer)
      for (int id : {IDC_SERVER_HOST, IDC_SERVER_PORT}) EnableWindow(GetDlgItem(Window(), id), FALSE);
  }
  void OnActive() override { SetButtons(PSWIZB_NEXT); }
  bool OnCommand(int id, int code) override {
    if (id != IDC_HAVE_ACCOUNT || code != BN_CLICKED) return false;
    // Jumps over the detail pages. The null page handle makes the sheet select by index.
    PropSheet_SetCurSel(Frame(), nullptr, kExistingIndex);
    return true;
  }
  // The wizard goes on with the server it runs on; another one is checked first, and once it
  // answers the wizard ends so the client can connect there and start it again.
  bool OnNext() override {
    if (!signup_.choosesServer) return true;
    // Pressing Next again while a check is running neither restarts it nor leaves the page.
    if (check_->Running()) return false;
    std::string why;
    if (!ParseServerChoice(Text(IDC_SERVER_HOST), Text(IDC_SERVER_PORT), &wanted_, &wantedPort_, &why)) {
      SetText(IDC_SERVER_STATUS, why.c_str());
      return false;
    }
    // Host names are compared without regard to case, so retyping "Alpha" as "ALPHA" with the same
    // port counts as the current server and needs no check.
    if (wantedPort_ == signup_.port && _stricmp(wanted_.c_str(), signup_.host.c_str()) == 0) return true;
    SetButtons(0);
    SetText(IDC_SERVER_STATUS, ("Checking " + wanted_ + ":" + std::to_string(wantedPort_) + "...").c_str());
    // The result comes later through window messages, so the page is held here by returning false.
    // Ended decides what happens next.
    check_->Start(wanted_, wantedPort_, signup_.key);
    return false;
  }
  bool OnApp(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kCheckConnect) Ended(check_->OnConnectResult(wParam, lParam));
    else if (message == kCheckSocket) Ended(check_->OnSocket(wParam, lParam));
    else return false;
    return true;
  }
  // Timer ids are passed on unfiltered; the check's return value tells whether this tick ended it.
  void OnTimer(UINT_PTR id) override { Ended(check_->OnTimer(id)); }

 private:
  static constexpr UINT kCheckConnect = WM_APP + 70;
  static constexpr UINT kCheckSocket = WM_APP + 71;
  static constexpr UINT_PTR kCheckTimer = 70;

  std::string Text(int id) const {
    char text[256] = {};
    GetDlgItemTextA(Window(), id, text, sizeof text);
    return text;
  }
  // Called after every check event; false means the check is still going. On success the choice is
  // stored before the sheet is told to cancel, since RunSignup reads it once the wizard has
  // closed. The button press is posted, not sent, so the current handler returns before the sheet
  // acts on it. On failure the reason is shown and Next is enabled again for another try.
  void Ended(bool ended) {
    if (!ended) return;
    if (check_->Result() == ServerCheck::kOk) {
      signup_.host = wanted_;
      signup_.port = wantedPort_;
      signup_.serverChanged = true;
      PostMessageA(Frame(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
      return;
    }
    SetText(IDC_SERVER_STATUS, ServerCheckText(check_->Result(), wanted_, wantedPort_, check_->Detail()).c_str());
    SetButtons(PSWIZB_NEXT);
  }

  std::unique_ptr<CServerCheck> check_;
  std::string wanted_;
  uint16_t wantedPort_ = 0;
};

class COptionalPage : public CSignupPage {
 public:
  explicit COptionalPage(Signup& s)
      : CSignupPage(s,
                    "Most of the information the wizard will ask for is voluntary. The following "
                    "information is the most important to make it easier for others to find you "
                    "online.") {}

 protected:
  void Prepare() override {
    Limit(IDC_EMAIL, 49);
    Limit(IDC_NICK, 19);
    Limit(IDC_FIRST_NAME, 24);
    Limit(IDC_LAST_NAME, 24);
  }
  void OnActive() override { SetButtons(PSWIZB_BACK | PSWIZB_NEXT); }
  bool OnNext() override {
    USER_INFO_STRUCT& r = Record();
    ReadText(IDC_EMAIL, r.email, sizeof r.email, 50);
    ReadText(IDC_NICK, r.nick, sizeof r.nick, 20);
    ReadText(IDC_FIRST_NAME, r.firstName, sizeof r.firstName, 25);
    ReadText(IDC_LAST_NAME, r.lastName, sizeof r.lastName, 25);
    // Both privacy choices share the first reserved byte. It is rebuilt from the two boxes on each
    // Next, so unticking a box after going back clears its flag.
    r.reserved[0] = static_cast<uint8_t>((IsDlgButtonChecked(Window(), IDC_SHARE_EMAIL) == BST_CHECKED ? kPrivacyShareEmail : 0) |
                                         (IsDlgButtonChecked(Window(), IDC_HIDE_NAMES) == BST_CHECKED ? kPrivacyHideNames : 0));
    // The privacy boxes do not count as details: with all four text fields empty the question is
    // asked even if a box is ticked. Answering No keeps the user on this page.
    if (r.email[0] || r.nick[0] || r.firstName[0] || r.lastName[0]) return true;
    return MessageBoxA(Frame(), kNoDetailsQuestion, "KAV", MB_YESNO | MB_ICONQUESTION) == IDYES;
  }
};

class CRequiredPage : public CSignupPage {
 public:
  explicit CRequiredPage(Signup& s)
      : CSignupPage(s,
                    "The following information is required to create your account. Please "
                    "remember your password, it will be linked to the KAV# that you will receive "
                    "at the end of this wizard.") {}

 protected:
  void Prepare() override {
    Limit(IDC_PASSWORD, 9);
    Limit(IDC_VERIFY, 9);
  }
  void OnActive() override { SetButtons(PSWIZB_BACK | PSWIZB_NEXT); }
  bool OnNext() override {
    USER_INFO_STRUCT& r = Record();
    r.zipCode = ReadDecimal(IDC_ZIP, 9);
    // Nine digits can reach 999999999, far above the 65535 that fits in 16 bits, so the value goes
    // through Cut16 before it is stored.
    r.areaCode = enrol::Cut16(ReadDecimal(IDC_AREA, 9));
    ReadText(IDC_PASSWORD, r.password, sizeof r.password, 9);
    // Same size as the record's password field, so both entries are read under the same limits and
    // compare like with like. The second entry stays local and is not sent.
    char verify[sizeof r.password];
    ReadText(IDC_VERIFY, verify, sizeof verify, 9);
    // Null means accepted; otherwise it is the text to show. The record already holds the refused
    // values by then, but the page does not advance and the next attempt overwrites them.
    const char* refused = enrol::CheckNewAccount(r.password, verify, r.zipCode, r.areaCode);
    if (refused == nullptr) return true;
    signup_.reporter.ShowInfo("%s", refused);
    return false;
  }
};

class CMorePage : public CSignupPage {
 public:
  explicit CMorePage(Signup& s)
      : CSignupPage(s, "More optional information you may enter if you wish.") {}

 protected:
  void Prepare() override {
    Limit(IDC_CITY, 29);
    Limit(IDC_STATE, 29);
    Limit(IDC_COUNTRY, 29);
    Limit(IDC_PHONE, 19);
    Limit(IDC_WEB_PAGE, 74);
    Limit(IDC_AGE, 3);
    // A field left untouched is read back as this prefix, so webPage is then not empty.
    SetText(IDC_WEB_PAGE, "http://");
    // The order is part of the data: OnNext stores the selected index, giving 0 for "Not
    // Specified", 1 for "Male" and 2 for "Female".
    static const char* const kGenders[] = {"Not Specified", "Male", "Female"};
    for (const char* gender : kGenders) {
      SendDlgItemMessageA(Window(), IDC_GENDER, CB_ADDSTRING, 0,
                          reinterpret_cast<LPARAM>(gender));
    }
    SendDlgItemMessageA(Window(), IDC_GENDER, CB_SETCURSEL, 0, 0);
  }
  void OnActive() override { SetButtons(PSWIZB_BACK | PSWIZB_NEXT); }
  bool OnNext() override {
    USER_INFO_STRUCT& r = Record();
    ReadText(IDC_CITY, r.city, sizeof r.city, 29);
    ReadText(IDC_STATE, r.stateProvince, sizeof r.stateProvince, 29);
    ReadText(IDC_COUNTRY, r.country, sizeof r.country, 29);
    ReadText(IDC_PHONE, r.phone, sizeof r.phone, 19);
    ReadText(IDC_WEB_PAGE, r.webPage, sizeof r.webPage, 74);
    LRESULT gender = SendDlgItemMessageA(Window(), IDC_GENDER, CB_GETCURSEL, 0, 0);
    // CB_ERR, meaning no selection, is stored as 0, the same as "Not Specified".
    r.gender = static_cast<int16_t>(gender == CB_ERR ? 0 : gender);
    r.age = enrol::Cut16(ReadDecimal(IDC_AGE, 3));
    return true;
  }
};

// Last stop before anything is sent: the request goes out once the following page has been
// initialised.
class CReadyPage : public CSignupPage {
 public:
  explicit CReadyPage(Signup& s)
      : CSignupPage(s,
                    "The wizard will now attempt to create your account. Press Next to create "
                    "your account!") {}

 protected:
  void OnActive() override { SetButtons(PSWIZB_BACK | PSWIZB_NEXT); }
};

// Initialising the page or pressing Retry arms a timer, the timer sends the record, and OnUser
// handles the reply. A nonzero number unlocks Finish; zero brings up Retry.
class CSendingPage : public CSignupPage {
 public:
  explicit CSendingPage(Signup& s)
      : CSignupPage(s, "The wizard is now attempting to create your new KAV account!") {}

 protected:
  void Prepare() override {
    // The window is published before the send timer is armed, so it is already known when the
    // request goes out.
    enrol::g_sendingPage = Window();
    Waiting();
    // Sending from a timer lets initialisation return first instead of doing the network call
    // inside it.
    SetTimer(Window(), kSendTimer, 1, nullptr);
  }
  void OnActive() override { SetButtons(PSWIZB_DISABLEDFINISH); }
  void OnTimer(UINT_PTR id) override {
    if (id != kSendTimer) return;
    // Windows timers repeat, so this one is stopped before sending; otherwise each tick would send
    // another sign-up request.
    KillTimer(Window(), kSendTimer);
    Waiting();
    DS_WPacket(static_cast<SOCKET>(signup_.socket), PK_SIGNUP, &Record(),
               static_cast<int>(sizeof(USER_INFO_STRUCT)));
  }
  bool OnCommand(int id, int code) override {
    if (id != IDC_RETRY || code != BN_CLICKED) return false;
    // Goes through the same timer as the first attempt. Arming the same id again replaces the
    // pending timer, so two quick clicks before it fires still give one request.
    SetTimer(Window(), kSendTimer, 1, nullptr);
    return true;
  }
  void OnUser(WPARAM, LPARAM lParam) override {
    // The lParam must point to a readable PACKET_DATA for the length of this call; just the number
    // is kept from it.
    const uint32_t number = enrol::ReplyNumber(*reinterpret_cast<const PACKET_DATA*>(lParam));
    if (number == 0) {
      SetText(IDC_STATUS, "Status: Server Error. Try again later.");
      Show(IDC_RETRY, true);
      return;
    }
    Record().number = number;
    // The fixed text takes 33 characters and a signed 32-bit number at most 11, so with the
    // terminator 45 of the 64 bytes are used at most.
    char status[64];
    snprintf(status, sizeof status, "Status: Done. Your new KAV# is (%ld)",
             static_cast<long>(static_cast<int32_t>(number)));
    SetText(IDC_STATUS, status);
    SetButtons(PSWIZB_FINISH);
  }
  // Finish is offered only once a member number has arrived; a request to finish before that
  // (the button is greyed) is refused rather than ending with no account.
  bool OnFinish() override { return Record().number != 0; }
  // The request has been started by now, so the user may not go back and edit the record it was
  // made from.
  bool OnBack() override { return false; }
  void OnDestroy() override {
    // compare_exchange_strong needs a modifiable variable for the expected value. The global is
    // cleared only if it still holds this page's window, so a different handle stored there would
    // survive.
    HWND self = Window();
    enrol::g_sendingPage.compare_exchange_strong(self, nullptr);
  }

 private:
  void Waiting() {
    SetText(IDC_STATUS, "Status: Sending Request...");
    Show(IDC_RETRY, false);
  }
};

class CExistingPage : public CSignupPage {
 public:
  explicit CExistingPage(Signup& s)
      : CSignupPage(s, "Enter your KAV# and password to use your existing account.") {}

 protected:
  void Prepare() override {
    Limit(IDC_MEMBER_NUMBER, 9);
    Limit(IDC_PASSWORD, 9);
    Limit(IDC_VERIFY, 9);
  }
  void OnActive() override { SetButtons(PSWIZB_FINISH); }
  // Back would lead to the page before this one in the sheet, the sending page, whose
  // initialisation starts a sign-up request.
  bool OnBack() override { return false; }
  bool OnFinish() override {
    USER_INFO_STRUCT& r = Record();
    ReadText(IDC_PASSWORD, r.password, sizeof r.password, 9);
    char verify[sizeof r.password];
    ReadText(IDC_VERIFY, verify, sizeof verify, 9);
    const char* refused = enrol::CheckExistingAccount(r.password, verify);
    if (refused != nullptr) {
      signup_.reporter.ShowInfo("%s", refused);
      return false;
    }
    // Only the account's number and password leave this path, even when the user visited the
    // details pages before coming back to the welcome page.
    USER_INFO_STRUCT account = {};
    std::memcpy(account.password, r.password, sizeof account.password);
    // At most nine digits, so the largest value, 999999999, fits the 32-bit field.
    account.number = static_cast<uint32_t>(ReadDecimal(IDC_MEMBER_NUMBER, 9));
    // Replaces the whole record, which is why the password had to be copied out of it first.
    r = account;
    return true;
  }
};

}  // namespace

namespace {

// The registration wizard; *server (null: the server is not offered) is the server it runs on,
// and the one the member chose instead when the wizard ended to go there.
int RunSignup(HWND parent, USER_INFO_STRUCT* record, UINT_PTR socket, DZ_SERVER* server) {
  // Tested before g_open is claimed, so this early return cannot leave the flag set.
  if (record == nullptr) return DZ_CANCELLED;
  // Sets the flag and reads its old value in one step, so of two simultaneous calls just one
  // proceeds. The other returns as cancelled and leaves the flag alone.
  if (g_open.exchange(true)) return DZ_CANCELLED;
  int finished = DZ_CANCELLED;
  {
    Signup signup;
    signup.socket = socket;
    if (server != nullptr) {
      signup.choosesServer = true;
      // strnlen stops at the array's end, so a host that fills the field without a terminator is
      // still copied within bounds.
      signup.host = std::string(server->host, strnlen(server->host, sizeof server->host));
      signup.port = server->port;
      signup.key = std::string(server->key, strnlen(server->key, sizeof server->key));
    }
    CWelcomePage welcome(signup);
    COptionalPage optional(signup);
    CRequiredPage required(signup);
    CMorePage more(signup);
    CReadyPage ready(signup);
    CSendingPage sending(signup);
    CExistingPage existing(signup);

    CWizard wizard(enrol::g_instance);
    // The order of these calls is the order Next follows and sets the index that kExistingIndex
    // relies on.
    wizard.AddPage(IDD_WELCOME, &welcome);
    wizard.AddPage(IDD_OPTIONAL, &optional);
    wizard.AddPage(IDD_REQUIRED, &required);
    wizard.AddPage(IDD_MORE, &more);
    wizard.AddPage(IDD_READY, &ready);
    wizard.AddPage(IDD_SENDING, &sending);
    wizard.AddPage(IDD_EXISTING, &existing);

    // A result of 1 or more means the user finished. Cancelling gives less, including the cancel
    // that the welcome page posts after a successful server check, so serverChanged tells the two
    // apart.
    if (wizard.Run(" ", parent) >= 1) {
      std::memcpy(record, &signup.record, sizeof(USER_INFO_STRUCT));
      finished = DZ_FINISHED;
    } else if (signup.serverChanged) {
      // The server pointer cannot be null here: serverChanged is set only after a check, and
      // OnNext starts one only when choosesServer was set from a non-null server.
      kav::CopyText(server->host, sizeof server->host, signup.host.c_str());
      server->port = signup.port;
      finished = DZ_SERVER_CHOSEN;
    }
    enrol::g_sendingPage = nullptr;
    signup.socket = 0;
  }
  // Released after the inner block, so the pages and shared state of this run are destroyed before
  // another wizard can open.
  g_open = false;
  return finished;
}

}  // namespace

extern "C" ENROL_API BOOL ENROL_CALL DZ_Signup(HWND parent, USER_INFO_STRUCT* record, UINT_PTR socket) {
  // Without a server to choose, the outcome is either finished or cancelled, which fits a BOOL.
  return RunSignup(parent, record, socket, nullptr) == DZ_FINISHED;
}

extern "C" ENROL_API int ENROL_CALL DZ_SignupOn(HWND parent, USER_INFO_STRUCT* record, UINT_PTR socket,
                                               DZ_SERVER* server) {
  // Returns the full result, since the caller must tell DZ_SERVER_CHOSEN, with the new host and
  // port in *server, from a finish or a cancel.
  return RunSignup(parent, record, socket, server);
}
