/*
 * Restores and saves the pending messages of contact entries and works out which rows the pane
 * draws. A CUser takes its messages out of the store when it is made and writes them back at once,
 * then once more when it is destroyed. CContactList owns the entries through slots and finds them
 * through byNumber_, whose plain pointers lead to the same objects, so both must change together.
 * Visible feeds FromFirstShown, which in turn feeds Rows. No function here takes a lock.
 */
#include "roster/contacts.h"

#include <algorithm>
#include <cstring>

#include "proto/bytes.h"
#include "proto/event.h"
#include "roster/userinfo.h"

namespace rollo {

CEvent::CEvent(const uint8_t* rec, uint32_t n, uint64_t arrivalTime, uintptr_t sock)
    : record(new uint8_t[static_cast<size_t>(n) + 1]), size(n), arrival(arrivalTime), socket(sock) {
  // An empty record may come with a null pointer, which memcpy must not be given.
  if (n) memcpy(record, rec, n);
  record[n] = 0;
}

CEvent::~CEvent() { delete[] record; }

// Fields the record does not hold read as 0.
proto::EventHeader CEvent::Header() const {
  proto::Reader r(record, size);
  return proto::ReadEventHeader(r);
}
uint16_t CEvent::Type() const { return Header().type; }
uint16_t CEvent::Length() const { return Header().length; }
uint32_t CEvent::Sender() const { return Header().sender; }
uint64_t CEvent::Time() const { return Header().time; }
void CEvent::SetTime(uint64_t time) {
  // The time fills bytes 8 to 15 of the header; a record shorter than the header is left as it
  // was.
  if (size >= sizeof(EVENT_PACKET_STRUCT)) proto::PutLE(record + 8, time, 8);
}

std::vector<uint8_t> BuildEventFile(const EventQueue& queue) {
  std::vector<uint8_t> out;
  for (const auto& e : queue) {
    // An invitation or offer is useless without its open connection, so only messages go to disk.
    if (e->Type() != PK_MESSAGE) continue;
    out.insert(out.end(), e->record, e->record + e->size);
  }
  return out;
}

CUser::CUser(const USER_INFO_STRUCT& in, PendingStore* store, uint64_t now) : info(in), store_(store) {
  FitUserInfo(&info);
  std::vector<uint8_t> bytes;
  // Most contacts have no pending messages: then there is no file to read or rewrite.
  if (store_ == nullptr || !store_->Take(info.number, &bytes)) return;
  for (const proto::EventBytes& rec : proto::ParseEventFile(bytes.data(), bytes.size())) {
    // A record filed under another member cannot be shown as this one's.
    proto::EventHeader h;
    if (!proto::ReadEventHeader(rec.data(), rec.size(), &h) || h.sender != info.number) continue;
    events.push_back(std::make_unique<CEvent>(rec.data(), static_cast<uint32_t>(rec.size()), now, 0));
  }
  // Back to disk at once: what was loaded, without the records that could not be kept.
  SavePending();
}

CUser::~CUser() { SavePending(); }

void CUser::SavePending() {
  if (store_) store_->Put(info.number, BuildEventFile(events));
}

bool SortsBefore(const CUser* a, const CUser* b) {
  // Two empty slots compare as equal; std::sort needs that, since a strict order may not put an
  // element before itself.
  if (!a || !b) return !a && b;
  if (a->temporary != b->temporary) return a->temporary;
  if (a->Online() != b->Online()) return a->Online();
  return CompareNick(a->info.nick, b->info.nick) < 0;
}

CUser* CContactList::Find(uint32_t number) const {
  const auto it = byNumber_.find(number);
  return it == byNumber_.end() ? nullptr : it->second;
}

CUser* CContactList::Place(std::unique_ptr<CUser> user) {
  // The object stays where it is when its slot moves, so this pointer outlives sorting and growth
  // of the vector.
  CUser* raw = user.get();
  const uint32_t number = raw->info.number;  // a copy: the packed field may sit unaligned
  byNumber_.emplace(number, raw);  // numbers are unique: the caller looked first
  if (emptySlots_ > 0) {
    for (auto& s : slots) {
      if (!s) {
        s = std::move(user);
        --emptySlots_;
        return raw;
      }
    }
  }
  slots.push_back(std::move(user));
  return raw;
}

void CContactList::Remove(const CUser* user) {
  for (auto& s : slots) {
    if (s.get() != user) continue;
    const uint32_t number = s->info.number;
    const auto it = byNumber_.find(number);
    // The number is dropped from the lookup only while it still leads to this very entry.
    if (it != byNumber_.end() && it->second == user) byNumber_.erase(it);
    s.reset();
    ++emptySlots_;
  }
}

void CContactList::Clear() {
  for (auto& s : slots) s.reset();
  slots.clear();
  byNumber_.clear();
  emptySlots_ = 0;
}

void CContactList::Sort() {
  std::sort(slots.begin(), slots.end(),
            [](const std::unique_ptr<CUser>& a, const std::unique_ptr<CUser>& b) {
              return SortsBefore(a.get(), b.get());
            });
}

bool CContactList::Visible(const CUser& u) const {
  // Pending events override the filter, so an offline contact with a message shows even in the
  // online view.
  if (!u.events.empty()) return true;
  if (viewMode == 1) return u.Online();
  if (viewMode == 2) return u.status == kStatusOffline;
  return true;
}

std::vector<CUser*> CContactList::FromFirstShown(int scroll) const {
  std::vector<CUser*> out;
  int skipped = 0;
  for (const auto& s : slots) {
    if (!s || !Visible(*s)) continue;
    if (skipped < scroll) {
      ++skipped;
      continue;
    }
    out.push_back(s.get());
  }
  return out;
}

std::vector<ShownRow> CContactList::Rows(const PaneRect& pane, int scroll) const {
  std::vector<ShownRow> out;
  int64_t top = pane.top;
  for (CUser* u : FromFirstShown(scroll)) {
    // With a pane from 100 to 141, rows start at 100 and 121; the second ends exactly at 141 and
    // still fits. The 64-bit sum cannot overflow near the largest coordinate.
    if (top + kRowHeight > pane.bottom) break;
    const int32_t t = static_cast<int32_t>(top);
    out.push_back({u, {pane.left, t, pane.right, t + kRowHeight}});
    top += kRowPitch;
  }
  return out;
}

}  // namespace rollo
