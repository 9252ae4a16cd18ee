// Stand-ins for the platform under the engine in native tests: a host that records what the
// engine asks and sends, with a clock the test moves, and files kept in memory.
#pragma once
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proto/event.h"
#include "roster/roster.h"
#include "testing/member_record.h"

namespace rollo_test {

using rollo::CEvent;
using rollo::PaneRect;

// Runs the engine in memory. FakeHost answers the roster's questions from plain fields a test
// sets, and notes in vectors what it is told to send, close, show or open; FakeFiles maps paths to
// bytes; Rig builds a CRoster over the two. A test sets fields, drives the roster, then compares
// the vectors in the order the calls came. Ticks move only through Sleep or the test, while Now()
// steps on by itself.
struct PingSent {
  uint32_t address, from;
  uint16_t kind;
  uint32_t to;
  uint32_t at;  // tick
  // The tick is left out of the comparison, so expected pings can be written without it; timing is
  // checked through at.
  bool operator==(const PingSent& o) const {
    return address == o.address && from == o.from && kind == o.kind && to == o.to;
  }
};

struct RequestSent {
  uintptr_t socket;
  uint16_t type;
  uint32_t number;
  bool operator==(const RequestSent& o) const {
    return socket == o.socket && type == o.type && number == o.number;
  }
};

struct Written {
  uintptr_t socket;
  std::vector<uint8_t> bytes;
  int flags;
};

struct Shown {
  uint16_t kind;  // event type it was shown as
  // A copy of the bytes, readable after the engine's own record is gone.
  std::vector<uint8_t> info;  // the info record as handed over
  // Not owned: nothing here frees it, and a test passes it to KillEvent when done.
  CEvent* event;
};

class FakeHost : public rollo::RosterHost {
 public:
  // 300 is the lowest status with which RequestInfo still sends; 299 makes it return false.
  uint16_t ownStatus = 300;
  uint32_t ownNumber = 777;
  uintptr_t serverSocket = 55;
  bool haveGame = false;
  GAME_INFO game{};
  bool displayPresent = true;  // the message windows (courier)
  bool chatPresent = true;     // the chat and file dialogs (parlo)
  uint32_t ticks = 1000;
  uint64_t now = 130000000000000000ull;
  std::function<void()> onSleep;  // runs after each sleep has moved the clock

  std::vector<PingSent> pings;
  std::vector<RequestSent> requests;
  std::vector<Written> writes;
  std::vector<uintptr_t> closed;
  std::vector<std::string> sounds;
  std::vector<PaneRect> invalidated;
  std::vector<std::string> debug;
  std::vector<Shown> shown;
  std::vector<USER_INFO_STRUCT> composed;
  std::vector<uint32_t> composedOwnNumbers;
  std::vector<USER_INFO_STRUCT> invited;
  std::vector<uint32_t> invitedOwnNumbers;
  std::vector<USER_INFO_STRUCT> filesTo;
  std::vector<uint32_t> filesOwnNumbers;
  std::vector<std::string> notes;  // texts of the library's message boxes
  std::vector<std::string> mailOpened;
  bool mailWorks = true;
  int logAnnounced = 0;
  // Counts calls to OwnStatus, OwnNumber, ServerSocket and OwnGameInfo together, so a test can
  // tell whether an action asked the host at all.
  int windowQuestions = 0;

  uint16_t OwnStatus() override { ++windowQuestions; return ownStatus; }
  uint32_t OwnNumber() override { ++windowQuestions; return ownNumber; }
  uintptr_t ServerSocket() override { ++windowQuestions; return serverSocket; }
  // Without a game, out is left untouched and only the return value tells.
  bool OwnGameInfo(GAME_INFO* out) override {
    ++windowQuestions;
    if (haveGame) *out = game;
    return haveGame;
  }
  // Just a non-null handle; nothing here looks behind it.
  void* HostWindow() override { return reinterpret_cast<void*>(0x1234); }
  void SendRequest(uintptr_t s, uint16_t type, uint32_t number) override {
    requests.push_back({s, type, number});
  }
  void Ping(uint32_t address, uint32_t from, uint16_t kind, uint32_t to) override {
    pings.push_back({address, from, kind, to, ticks});
  }
  void Write(uintptr_t s, const void* bytes, int count, int flags) override {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    // The bytes are copied at once, since the caller's buffer need not outlast the call.
    writes.push_back({s, std::vector<uint8_t>(b, b + count), flags});
  }
  void Close(uintptr_t s) override { closed.push_back(s); }
  // Encrypted while open: asked after its close, a connection says nothing.
  std::vector<uintptr_t> secured;
  // With 900 in secured the answer is true until Close(900) is noted, then false. This catches an
  // engine that asks too late. A number used again stays closed until the closed list is emptied.
  bool PeerSecured(uintptr_t s) override {
    return std::find(secured.begin(), secured.end(), s) != secured.end() &&
           std::find(closed.begin(), closed.end(), s) == closed.end();
  }
  void PlayEventSound(const char* path) override { sounds.push_back(path); }
  void Invalidate(const PaneRect& r) override { invalidated.push_back(r); }
  void AnnounceLog() override { ++logAnnounced; }
  void Debug(const char* line) override { debug.push_back(line); }
  bool ShowMessage(GOT_MSG_INFO_STRUCT* info, CEvent* e) override {
    // Record runs only when the windows are present; otherwise nothing is noted and the false
    // return tells the engine that the event was not shown.
    return displayPresent && Record(info, sizeof *info, e);
  }
  bool ShowInvite(GOT_CHAT_INFO_STRUCT* info, CEvent* e) override {
    return chatPresent && Record(info, sizeof *info, e);
  }
  bool ShowFile(GOT_CHAT_INFO_STRUCT* info, CEvent* e) override {
    return chatPresent && Record(info, sizeof *info, e);
  }
  void ComposeMessage(const USER_INFO_STRUCT& to, uint16_t, uint32_t own) override {
    composed.push_back(to);
    composedOwnNumbers.push_back(own);
  }
  void InviteToChat(const USER_INFO_STRUCT& to, uint32_t own) override {
    invited.push_back(to);
    invitedOwnNumbers.push_back(own);
  }
  void SendFiles(const USER_INFO_STRUCT& to, uint32_t own) override {
    filesTo.push_back(to);
    filesOwnNumbers.push_back(own);
  }
  void Notify(const char* text) override { notes.push_back(text); }
  bool Confirm(const char* text) override {
    // The question is noted whichever answer the test has set in confirm.
    questions.push_back(text);
    return confirm;
  }
  std::vector<std::string> questions;
  bool confirm = true;
  struct GameDialogOpened {
    uint32_t number;
    uint16_t status;
    bool operator==(const GameDialogOpened& o) const { return number == o.number && status == o.status; }
  };
  std::vector<GameDialogOpened> gameDialogs;
  void ShowGameInfo(const USER_INFO_STRUCT& contact, uint16_t status) override {
    gameDialogs.push_back({contact.number, status});
  }
  bool OpenMail(const char* url) override {
    mailOpened.push_back(url);
    return mailWorks;
  }
  // Windows opened for contacts: 'I' information, 'L' communication log, with the number.
  std::vector<std::pair<char, uint32_t>> windowsOpened;
  void OpenInfoWindow(const USER_INFO_STRUCT& c) override { windowsOpened.push_back({'I', c.number}); }
  void OpenLogWindow(const USER_INFO_STRUCT& c) override { windowsOpened.push_back({'L', c.number}); }
  rollo::PrivacySettings privacy;
  std::vector<std::vector<uint32_t>> ignoreWritten;
  // Returned by value at each call, so a change a test makes to privacy counts from the next
  // question on.
  rollo::PrivacySettings Privacy() override { return privacy; }
  void SetIgnored(const std::vector<uint32_t>& numbers) override {
    ignoreWritten.push_back(numbers);
    // Storing the list as well as noting it lets the next Privacy() return it, as a saved setting
    // would.
    privacy.ignored = numbers;
  }
  uint32_t Ticks() override { return ticks; }
  // No real time passes. The clock moves before onSleep runs, so the callback sees the time after
  // the wait and can change the host or send events in the middle of an engine loop.
  void Sleep(uint32_t ms) override {
    ticks += ms;
    if (onSleep) onSleep();
  }
  // Each call returns a time one higher than the last, so events stamped one after the other never
  // tie.
  uint64_t Now() override { return now++; }

 private:
  // The kind comes from the event itself, not from which Show method was called. The size has to
  // be that of the record passed, as all of it is copied.
  bool Record(const void* info, size_t size, CEvent* e) {
    const uint8_t* p = static_cast<const uint8_t*>(info);
    shown.push_back({e->Type(), std::vector<uint8_t>(p, p + size), e});
    return true;
  }
};

class FakeFiles : public rollo::RosterFiles {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  // Makes Replace and Append fail before they touch the map, so the old contents stay; Remove
  // still works.
  bool failWrites = false;

  bool Has(const std::string& path) const { return files.count(path) != 0; }
  bool Read(const char* path, std::vector<uint8_t>* out) override {
    ++reads;
    auto it = files.find(path);
    if (it == files.end()) return false;
    *out = it->second;
    return true;
  }
  // A short file fills only the start of buf: 10 bytes with max 16 leave the last 6 as they were,
  // and the return value is still true. These calls are not counted in reads.
  bool ReadPrefix(const char* path, void* buf, size_t max) override {
    auto it = files.find(path);
    if (it == files.end()) return false;
    memcpy(buf, it->second.data(), std::min(max, it->second.size()));
    return true;
  }
  bool Replace(const char* path, const std::vector<uint8_t>& bytes) override {
    if (failWrites) return false;
    files[path] = bytes;
    return true;
  }
  void Remove(const char* path) override {
    // Counted even when there is no such file.
    ++removes;
    files.erase(path);
  }
  bool Append(const char* path, const std::vector<uint8_t>& bytes) override {
    if (failWrites) return false;
    // A missing file is created empty here, then appended to.
    auto& f = files[path];
    f.insert(f.end(), bytes.begin(), bytes.end());
    return true;
  }
  bool listWorks = true;
  int reads = 0, removes = 0;  // file accesses, to show which are spared
  bool List(const char* folder, const char* suffix, std::vector<std::string>* paths) override {
    if (!listWorks) return false;
    const std::string prefix = std::string(folder) + "\\";
    const std::string end = suffix;
    for (const auto& f : files) {
      const std::string& p = f.first;
      // Takes direct children only: for folder .\data and suffix .tmp, .\data\5.tmp matches and
      // .\data\old\5.tmp does not. The size test asks for at least one character between the two
      // and keeps the offset of the last compare from wrapping below zero. Matches are added to
      // paths in the map's sorted order.
      if (p.size() > prefix.size() + end.size() && p.compare(0, prefix.size(), prefix) == 0 &&
          p.find('\\', prefix.size()) == std::string::npos &&
          p.compare(p.size() - end.size(), end.size(), end) == 0)
        paths->push_back(p);
    }
    return true;
  }
};

// A copy of a field of a packed record, for assertions that take references.
template <class T>
T Get(T value) {
  return value;
}

using testrec::Member;

// An event record: header and payload.
inline std::vector<uint8_t> Record(uint16_t type, uint32_t sender, const std::string& payload,
                                   uint64_t time = 42) {
  // 16 bytes of header, then the payload. The length field counts the payload alone: three bytes
  // give a record of 19 with length 3. A terminating NUL is there only if the caller's string
  // includes it.
  std::vector<uint8_t> r(16 + payload.size());
  proto::EventHeader h;
  h.type = type;
  h.length = static_cast<uint16_t>(payload.size());
  h.sender = sender;
  h.time = time;
  proto::WriteEventHeader(h, r.data());
  memcpy(r.data() + 16, payload.data(), payload.size());
  return r;
}

// Engine, host and files together; Restart() unloads and loads again over the same files.
struct Rig {
  FakeHost host;
  FakeFiles files;
  std::unique_ptr<rollo::CRoster> roster;

  // With start false a test can fill files or set host fields before Load runs, then call Start()
  // itself.
  explicit Rig(bool start = true) {
    if (start) Start();
  }
  ~Rig() {
    // Unloading comes while host and files are still alive, as the roster was given pointers to
    // both. The pointer is null if Start() was never called.
    if (roster) roster->Unload(false);
  }
  void Start() {
    roster = std::make_unique<rollo::CRoster>(&host, &files);
    roster->Load();
  }
  // The old roster is gone before the new one loads, so what survives is what reached files.
  // Pointers from Find() are void afterwards, while the host keeps its settings and notes.
  void Restart() {
    roster->Unload(false);
    roster.reset();
    Start();
  }
  rollo::CUser* Find(uint32_t n) { return roster->List().Find(n); }
  // Member numbers in slot order (0 for an empty slot).
  std::vector<uint32_t> Order() {
    std::vector<uint32_t> out;
    for (const auto& s : roster->List().slots) out.push_back(s ? s->info.number : 0);
    return out;
  }
  // Empties these seven lists only; settings, files and the other notes stay. Emptying closed lets
  // a secured socket count as open again, and emptying shown drops the event pointers, so
  // KillEvent has to come first.
  void Clear() {
    host.pings.clear();
    host.requests.clear();
    host.writes.clear();
    host.closed.clear();
    host.sounds.clear();
    host.invalidated.clear();
    host.shown.clear();
  }
};

}  // namespace rollo_test
