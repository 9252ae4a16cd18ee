// Member records as the contact list keeps them: every text field ends within its size,
// whatever a file or a caller handed in.
#pragma once
#include <cstdint>

#include "proto/records.h"

namespace rollo {

// Ends every text field of the record within its size (the last byte of a field without a
// terminator becomes 0). Numbers, the address and the reserved bytes are left as they are.
void FitUserInfo(USER_INFO_STRUCT* info);

// The record of a sender who is not on the list: zero except the number, the number as the
// nickname and the address the event came from.
USER_INFO_STRUCT TemporaryUserInfo(uint32_t number, uint32_t address);

// The record under which the server's own events are shown: number 0, "KAV Server".
USER_INFO_STRUCT ServerUserInfo();

// Case-insensitive order of two nicknames (A to Z folded, then byte values): <0, 0 or >0.
int CompareNick(const char (&a)[21], const char (&b)[21]);

}  // namespace rollo
