// The contact list library's behaviour without the platform: the list and its file, the
// presence bookkeeping and the ping rounds, incoming events, their queue and their files.
// The platform reaches it through RosterHost (the main window, sockets, sounds, display
// components, clock) and RosterFiles (the files in the current folder).
//
// One lock guards the list. Questions to the main window, socket writes, sounds and the
// display components are always called with the lock released: the main window answers on
// the user-interface thread, which may itself be waiting for the lock.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "proto/wire.h"
#include "roster/contacts.h"
#include "roster/pane.h"
#include "roster/strangers.h"

namespace rollo {

constexpr uint32_t kPingPeriodMs = 60000;
constexpr uint32_t kPingStepMs = 100;
constexpr uint32_t kPingPauseSteps = 3;
// The pauses of one round stay within this, leaving the rest of the minute to the pings
// themselves and to sleeps that run long.
constexpr uint32_t kPingRoundPausesMs = 54000;

// How a ping round after the first is spread: `perStep` contacts are pinged, then the thread
// pauses `pauseSteps` steps of kPingStepMs. Short lists pause 300 ms after each contact;
// longer ones pause less, then ping several contacts per step, so that every contact is
// pinged about once a minute whatever the list's length.
struct PingPlan {
  size_t perStep;
  uint32_t pauseSteps;
};
PingPlan PlanPingRound(size_t contacts);

// Address requests of DU_RefreshIP go out this many at a time: the first batch at once, the
// rest through RefreshMore, so that a long list never holds the caller's thread for long.
constexpr size_t kRefreshBatch = 200;

// The sender number of the server's own events (system messages). Never a member: its
// events are queued on an entry of their own that is not on the list, is never pinged and is
// never asked about.
constexpr uint32_t kServerNumber = 0;

constexpr int kCaptionSize = 64;    // caption buffer of DU_EventIcon: room for every caption
constexpr int kIconNameSize = 100;  // icon name buffer of DU_EventIcon

inline bool ValidSocket(uintptr_t s) {
  return s != 0 && s != ~static_cast<uintptr_t>(0) && s != 0xFFFFFFFFu;
}

class RosterHost {
 public:
  virtual ~RosterHost() = default;
  // The client's main window; 0 answers while there is none.
  virtual uint16_t OwnStatus() = 0;
  virtual uint32_t OwnNumber() = 0;
  virtual uintptr_t ServerSocket() = 0;
  virtual bool OwnGameInfo(GAME_INFO* out) = 0;
  virtual void* HostWindow() = 0;
  // Network.
  virtual void SendRequest(uintptr_t socket, uint16_t type, uint32_t number) = 0;
  virtual void Ping(uint32_t address, uint32_t fromNumber, uint16_t kind, uint32_t toNumber) = 0;
  virtual void Write(uintptr_t socket, const void* bytes, int count, int flags) = 0;
  virtual void Close(uintptr_t socket) = 0;
  // Whether a peer's connection is encrypted; read while it is open.
  virtual bool PeerSecured(uintptr_t socket) { return false; }
  // Announcements. Invalidate may be called with the lock held, from any thread.
  virtual void PlayEventSound(const char* path) = 0;
  virtual void Invalidate(const PaneRect& rect) = 0;
  virtual void AnnounceLog() = 0;
  virtual void Debug(const char* line) = 0;
  // Display components; false when the component is not there.
  virtual bool ShowMessage(GOT_MSG_INFO_STRUCT* info, CEvent* event) = 0;
  virtual bool ShowInvite(GOT_CHAT_INFO_STRUCT* info, CEvent* event) = 0;
  virtual bool ShowFile(GOT_CHAT_INFO_STRUCT* info, CEvent* event) = 0;
  virtual void ComposeMessage(const USER_INFO_STRUCT& to, uint16_t status, uint32_t ownNumber) = 0;
  virtual void InviteToChat(const USER_INFO_STRUCT& to, uint32_t ownNumber) = 0;
  // The send-files dialog for a contact; hosts without file transfer ignore it.
  virtual void SendFiles(const USER_INFO_STRUCT& to, uint32_t ownNumber) {}
  // The library's "KAV" message box; returns when the member has dismissed it.
  virtual void Notify(const char* text) = 0;
  // The same box asking Yes or No; true for Yes.
  virtual bool Confirm(const char* text) = 0;
  // The shell's open action on a mailto: URL; false when the shell reports failure.
  virtual bool OpenMail(const char* url) = 0;
  // The contact's information and communication log windows (modeless; the platform's).
  virtual void OpenInfoWindow(const USER_INFO_STRUCT&) {}
  virtual void OpenLogWindow(const USER_INFO_STRUCT&) {}
  // The game information dialog for a contact playing Quake II (600) or SubSpace (615).
  virtual void ShowGameInfo(const USER_INFO_STRUCT& contact, uint16_t status) {}
  // The member's settings for strangers, read when an event from a member arrives; the
  // ignore list written back when the member changes it from a contact's menu.
  virtual PrivacySettings Privacy() { return PrivacySettings(); }
  virtual void SetIgnored(const std::vector<uint32_t>& numbers) {}
  // Clock.
  virtual uint32_t Ticks() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  virtual uint64_t Now() = 0;  // FILETIME, UTC
};

class RosterFiles {
 public:
  virtual ~RosterFiles() = default;
  // The whole file; false when it cannot be opened.
  virtual bool Read(const char* path, std::vector<uint8_t>* out) = 0;
  // At most `max` bytes from the start into buf; false when it cannot be opened.
  virtual bool ReadPrefix(const char* path, void* buf, size_t max) = 0;
  // The file afterwards holds exactly `bytes`, or is left as it was (false).
  virtual bool Replace(const char* path, const std::vector<uint8_t>& bytes) = 0;
  virtual void Remove(const char* path) = 0;
  virtual bool Append(const char* path, const std::vector<uint8_t>& bytes) = 0;
  // The paths of the files in `folder` whose names end in `suffix` (letters in lower case),
  // as folder + "\\" + name; none when the folder is missing. False when it cannot be read.
  virtual bool List(const char* folder, const char* suffix, std::vector<std::string>* paths) = 0;
};

std::string EventFilePath(uint32_t number);
std::string LogFilePath(uint32_t number);
constexpr const char* kListFile = "list.dat";
constexpr const char* kDataFolder = ".\\data";
constexpr const char* kAwayFile = ".\\data\\away.msg";
constexpr const char* kNaFile = ".\\data\\na.msg";

// Sound, icon and caption of an event type.
struct EventLook {
  const char* sound;    // null: silent
  const char* icon;
  const char* caption;  // null: the caption is left as it was
};
EventLook LookOf(uint16_t type);

// Events that keep their peer's connection open until they are answered.
inline bool HoldsPeer(uint16_t type) { return type == PK_CHAT_INVITE || type == PK_FILE_OFFER; }
// At most this many of them wait at once, whoever sent them.
constexpr size_t kMaxPeerEvents = 64;

class CRoster {
 public:
  CRoster(RosterHost* host, RosterFiles* files);
  ~CRoster();

  // Library load and unload: read list.dat; write it and destroy every entry. At process
  // termination other threads are gone and may have died holding the lock: then it is not
  // waited for, and nothing is written while another thread held it.
  void Load();
  void Unload(bool processEnding);

  void AddUser(const USER_INFO_STRUCT& info, bool loading);
  void View(int mode);
  char* GetVar(uint32_t number, uint32_t which);
  // which 5: temporary; kIsIgnored: on the ignore list; 1000 + s: status s.
  bool IsVar(uint32_t number, int which);
  static constexpr int kIsIgnored = 20;  // kRolloIsIgnored of rollo.h

  // Presence. RefreshIP sends the first batch of address requests; while RefreshPending,
  // the caller calls RefreshMore from its message loop, which sends the next batch on the
  // same connection (or drops the rest once the member has signed out or in again).
  void RefreshIP(uintptr_t socket);
  bool RefreshPending();
  bool RefreshMore();
  void IPInfo(uint32_t number, uint32_t address);
  void Info(uint32_t number, uint32_t address, uint16_t status, bool reply);
  void StatusChange(uint32_t fromNumber, bool notOffline);
  void Query(uint32_t number);
  void Offline();

  // The ping thread: BeginPingThread claims the single running slot (false when a thread
  // runs or is still stopping); the caller then runs PingLoop on a thread of its own, or
  // calls PingThreadFailed when it could not start one.
  bool BeginPingThread();
  void PingThreadFailed();
  void StopPingThread();
  bool PingThreadRunning() const { return pingRunning_; }
  void PingLoop();

  // Events.
  void NewEvent(const void* record, int size, uintptr_t socket, uint32_t peer, bool stored);
  bool EventIcon(bool blinkOn, char* iconName, char* caption);
  bool DoNextEvent();
  // The next of the server's own events only (the main window's System Events button).
  bool DoNextSystemEvent();
  void UserEvent();
  void KillEvent(void* event);
  void LogMsg(const USER_INFO_STRUCT& contact, const void* text, long length, bool outgoing);

  // Member information (roster_info.cpp). GotInfo takes the server's reply (1100): the record
  // is cleaned for display and copied over the contact's first 128 bytes, and the list
  // re-sorted; false (nothing changed) when it is short or names nobody on the list.
  // RequestInfo asks the server for a contact's information and address (1095, 1045) while
  // the member is signed in; false when nothing was sent.
  bool GotInfo(const void* record, size_t size, uint32_t* number);
  bool RequestInfo(uint32_t number);
  // A copy of the contact's record; false when it is not on the list.
  bool Contact(uint32_t number, USER_INFO_STRUCT* out);
  // A logged message shown again as a message from the contact (type 1060, stored, silent,
  // no connection) with the contact's current status; false when the contact is not on
  // the list or no message window took it.
  bool ReopenLogged(uint32_t number, uint64_t time, const std::string& text);
  // The last game information of a contact (0: the member's own number, asked from the
  // host): stored as a copy with every text terminated; false when there is none or no such
  // contact is listed.
  void SetGameInfo(uint32_t number, const GAME_INFO& info);
  bool GameInfoOf(uint32_t number, GAME_INFO* out);

  // The pane as last painted; rows and the command target are found through it.
  void SetPane(const PaneRect& pane, int scroll);
  int Scroll();

  // The contact pane. Paint stores the pane, clamps the scroll offset and returns how each
  // shown row is drawn; the caller draws without the lock.
  std::vector<RowLook> Paint(const PaneRect& pane);
  void Hilight(int x, int y, const PaneRect& pane, bool buttonDown);
  void ScrollUp();
  void ScrollDown();
  // The balloon text for the hovered row; false when no row is hovered.
  bool Balloon(std::string* text);
  bool RClick();
  void Command(uint16_t command);

  // For tests and the pane: the list under its lock.
  std::mutex& Lock() { return lock_; }
  CContactList& List() { return list_; }
  CUser* ServerEntry() { return server_.get(); }

 private:
  class Pending : public PendingStore {
   public:
    explicit Pending(RosterFiles* files) : files_(files) {}
    // Learns which pending-message files exist, so that the many members without one cost
    // no file access when the list is loaded and unloaded.
    void Scan();
    bool Take(uint32_t number, std::vector<uint8_t>* bytes) override;
    void Put(uint32_t number, const std::vector<uint8_t>& bytes) override;

   private:
    bool MayExist(const std::string& path) const { return !scanned_ || present_.count(path) != 0; }
    RosterFiles* files_;
    bool scanned_ = false;
    std::unordered_set<std::string> present_;  // paths that may exist, once scanned
  };

  // Work gathered under the lock and done after it is released.
  struct Deferred {
    struct PingOut {
      uint32_t address, to;
      uint16_t kind;
      bool ownNumber;  // from is the own member number, asked when sending
      uint32_t from;
    };
    struct Request {
      uint16_t type;
      uint32_t number;
      bool explicitSocket;
      uintptr_t socket;
    };
    std::vector<PingOut> pings;
    std::vector<Request> requests;
  };
  void Flush(Deferred& deferred);

  void PingOne(CUser* user, Deferred& deferred);
  void ApplyInfo(CUser* user, uint32_t address, uint16_t status, bool reply);
  // A report or an event that claims to be this contact's but comes from elsewhere: ask the
  // server where the contact is, and ping it there when the answer comes.
  void Reconfirm(CUser* user, Deferred& deferred);
  // The next batch of address requests into `later`; the caller holds the lock.
  void NextRefreshBatch(Deferred& deferred);
  void Resorted();
  void WriteList();
  void AnswerPeer(uintptr_t socket);
  // Hands the event to its display component, which owns it from then on (kShown). When the
  // component is not there a message comes back in `event` (kKept); an invitation or offer
  // is destroyed and its connection closed (kDropped).
  enum class Outcome { kShown, kKept, kDropped };
  Outcome Show(std::unique_ptr<CEvent>& event, const USER_INFO_STRUCT& sender, uint16_t status);
  // Whether one more invitation or offer of this type from u may wait (lock held).
  bool RoomForPeerEvent(const CUser& u, uint16_t type) const;
  // Shows the first event in queue order that a component takes, of every entry (`only`
  // null) or of the entry with that number; false when none was. Called and returns with
  // `held` locked.
  bool ShowNext(std::unique_lock<std::mutex>& held, const uint32_t* only);
  // The entry events of this sender are queued on: the server's own for sender 0.
  CUser* EventQueueOf(uint32_t number);
  // Whether an event of this member (listed as `u`, or not at all) may be queued: not when
  // ignored, nor from a stranger when the member hears contacts only or strangers have had
  // their share; a refusal for want of share is counted in the drop notice (lock held).
  bool Admit(uint32_t sender, const CUser* u, const PrivacySettings& privacy);
  // One more stranger event dropped: the one system message that says how many so far is
  // queued, or rewritten while it still waits (lock held).
  void NoteDropped(const PrivacySettings& privacy);
  CUser* CommandTarget();
  void SendEmail(const char (&email)[sizeof(USER_INFO_STRUCT::email)]);

  RosterHost* host_;
  RosterFiles* files_;
  std::mutex lock_;
  Pending pending_;
  CContactList list_;
  std::unique_ptr<CUser> server_;  // the server's events, shown before any contact's
  std::vector<uint32_t> refreshWanted_;  // members whose address requests are still to go
  size_t refreshNext_ = 0;
  uintptr_t refreshSocket_ = 0;
  PaneRect pane_;
  int scroll_ = 0;
  std::unordered_set<CEvent*> handedOut_;  // events owned by display components

  // Stranger events taken in the current minute, and those dropped since the member was last
  // shown the drop notice, which waits on the server's entry until then.
  bool strangerWindowOpen_ = false;
  uint32_t strangerWindowStart_ = 0;
  size_t strangersInWindow_ = 0;
  size_t dropped_ = 0;
  const CEvent* dropNotice_ = nullptr;

  std::mutex pingState_;
  std::atomic<bool> pingRunning_{false};
  std::atomic<bool> pingStop_{false};
};

}  // namespace rollo
