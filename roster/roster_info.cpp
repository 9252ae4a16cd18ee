// Member information from the server: the reply that refreshes a contact, and the request
// behind the information window's "Update".
#include <cstring>

#include "proto/search.h"
#include "proto/event.h"
#include "proto/rollo_records.h"
#include "roster/roster.h"

namespace rollo {

// Refreshes a contact from a server reply, asks the server for a new one, and hands out a
// contact's record or shows its logged text again as an event. Each method looks the number up
// under lock_ and returns false when it is not listed. What is needed afterwards is copied out
// first, so that calls to the host and to Show run with lock_ released.
bool CRoster::GotInfo(const void* record, size_t size, uint32_t* number) {
  SEARCH_INFO_STRUCT info;
  if (!proto::ReadSearchInfo(record, size, &info)) return false;
  proto::StripSearchInfo(&info);
  {
    std::lock_guard<std::mutex> hold(lock_);
    CUser* u = list_.Find(info.number);
    if (u == nullptr) return false;
    // Only number, e-mail and names: the address and the rest of the record stay.
    static_assert(sizeof(SEARCH_INFO_STRUCT) <= sizeof(USER_INFO_STRUCT), "record prefix");
    // The shorter record has to match the leading part of USER_INFO_STRUCT field for field; the
    // assert compares only the sizes.
    std::memcpy(&u->info, &info, sizeof(info));
    Resorted();
  }
  if (number != nullptr) *number = info.number;
  return true;
}

bool CRoster::RequestInfo(uint32_t number) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (list_.Find(number) == nullptr) return false;
  }
  // A status below 300 or a zero socket sends nothing; otherwise both requests go out on the same
  // socket.
  if (host_->OwnStatus() < 300) return false;
  const uintptr_t server = host_->ServerSocket();
  if (server == 0) return false;
  host_->SendRequest(server, PK_INFO_REQUEST, number);
  host_->SendRequest(server, PK_ADDRESS_REQUEST, number);
  return true;
}

bool CRoster::Contact(uint32_t number, USER_INFO_STRUCT* out) {
  std::lock_guard<std::mutex> hold(lock_);
  const CUser* u = list_.Find(number);
  if (u == nullptr) return false;
  *out = u->info;
  return true;
}

bool CRoster::ReopenLogged(uint32_t number, uint64_t time, const std::string& text) {
  USER_INFO_STRUCT sender;
  uint16_t status;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const CUser* u = list_.Find(number);
    if (u == nullptr) return false;
    sender = u->info;
    status = u->status;
  }
  // The text ends at its first NUL or at the cap, which leaves room for the terminator the
  // zero-filled record supplies. "hi" gives chars 2, length 3 and a record of the header plus 3
  // bytes.
  size_t chars = strnlen(text.c_str(), text.size());
  if (chars > kLogMaxLength - 1) chars = kLogMaxLength - 1;
  std::vector<uint8_t> record(sizeof(EVENT_PACKET_STRUCT) + chars + 1, 0);
  proto::EventHeader h;
  h.type = PK_MESSAGE;
  h.length = static_cast<uint16_t>(chars + 1);
  h.sender = number;
  h.time = time;
  proto::WriteEventHeader(h, record.data());
  std::memcpy(record.data() + sizeof(EVENT_PACKET_STRUCT), text.data(), chars);
  auto event = std::make_unique<CEvent>(record.data(), static_cast<uint32_t>(record.size()), host_->Now(), 0);
  return Show(event, sender, status) == Outcome::kShown;
}

}  // namespace rollo
