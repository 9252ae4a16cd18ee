// The contact list model: entries (CUser) with their queued events (CEvent), the slots that
// hold them, their order and which of them the pane shows. Portable; the caller locks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "proto/event.h"
#include "proto/records.h"
#include "proto/rollo_records.h"
#include "proto/status.h"

namespace rollo {

constexpr uint16_t kStatusOffline = STATUS_OFFLINE;
constexpr uint16_t kStatusOnline = STATUS_ONLINE;

// One queued event: a private copy of its record and the connection it came on.
class CEvent {
 public:
  // Copies `size` bytes of record; a zero byte is kept after them so that text readers of
  // the payload always find an end.
  CEvent(const uint8_t* record, uint32_t size, uint64_t arrival, uintptr_t socket);
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;
  virtual ~CEvent();

  proto::EventHeader Header() const;
  uint16_t Type() const;
  uint16_t Length() const;
  uint32_t Sender() const;
  uint64_t Time() const;
  void SetTime(uint64_t time);

  uint8_t* record;
  uint32_t size;
  uint64_t arrival;  // FILETIME, UTC
  uintptr_t socket;  // 0 when the event has no connection
  bool secured = false;  // it came over an encrypted peer connection (kept in memory only)
};

using EventQueue = std::deque<std::unique_ptr<CEvent>>;

// Where a contact's pending messages wait between runs.
class PendingStore {
 public:
  virtual ~PendingStore() = default;
  // The stored bytes for this member, removing them; false when there are none.
  virtual bool Take(uint32_t number, std::vector<uint8_t>* bytes) = 0;
  // Replaces what is stored; empty bytes leave nothing stored.
  virtual void Put(uint32_t number, const std::vector<uint8_t>& bytes) = 0;
};

// The pending-message file for a queue: the records of its messages (type 1060) in order.
std::vector<uint8_t> BuildEventFile(const EventQueue& queue);

class CUser {
 public:
  // Copies info (text fields ended within their size) and takes back the pending messages
  // kept for this member, stamped with `now` as their arrival.
  CUser(const USER_INFO_STRUCT& info, PendingStore* store, uint64_t now);
  CUser(const CUser&) = delete;
  CUser& operator=(const CUser&) = delete;
  // Keeps the pending messages for the next run, then drops every queued event.
  virtual ~CUser();

  bool Online() const { return status >= kStatusOnline; }
  // Stores the queue's messages now (after the queue changed).
  void SavePending();

  bool hover = false;
  bool pressed = false;
  bool commandTarget = false;
  bool temporary = false;
  bool pingAnswered = false;
  USER_INFO_STRUCT info;
  std::unique_ptr<GAME_INFO> gameInfo;
  uint32_t lastPingSent = 0;
  uint32_t missedPings = 0;
  uint32_t roundTrip = 0;
  uint16_t status = kStatusOffline;
  bool blink = false;
  EventQueue events;
  bool pingWhenAddressKnown = false;

 private:
  PendingStore* store_;
};

struct PaneRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

constexpr int32_t kRowPitch = 21;
constexpr int32_t kRowHeight = 20;

struct ShownRow {
  CUser* user;
  PaneRect rect;
};

// The sort keys, first difference decides: empty slots, temporary entries, online entries,
// then nicknames without regard to A-Z case.
bool SortsBefore(const CUser* a, const CUser* b);

// `slots` is read freely but changed only through Place, Remove, Clear and Sort, which keep
// the lookup by number in step; an entry's number never changes while it is listed.
class CContactList {
 public:
  CUser* Find(uint32_t number) const;
  // Into the first empty slot, else a new last slot.
  CUser* Place(std::unique_ptr<CUser> user);
  // Destroys the entry and leaves its slot empty.
  void Remove(const CUser* user);
  void Clear();
  void Sort();

  // Shown in the pane: pending events, or the view's filter (1 online, 2 offline, else all).
  bool Visible(const CUser& user) const;
  // The rows the pane shows: visible entries after the first `scroll` of them, 21 pixels
  // apart from the pane's top, up to the first row that would end below the pane.
  std::vector<ShownRow> Rows(const PaneRect& pane, int scroll) const;
  // Visible entries from the first shown row to the end of the list.
  std::vector<CUser*> FromFirstShown(int scroll) const;

  std::vector<std::unique_ptr<CUser>> slots;
  int viewMode = 0;

 private:
  std::unordered_map<uint32_t, CUser*> byNumber_;
  size_t emptySlots_ = 0;
};

}  // namespace rollo
