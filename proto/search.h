// The 128-byte member record of search results (1235) and information replies (1100), read
// from what the server sent. The server is not trusted: a short payload is refused and every
// text field comes out cut and terminated within its width.
#pragma once
#include <cstddef>

#include "proto/records.h"

namespace proto {

// False when fewer than 128 bytes arrived (*out is then all zero). Bytes beyond 128 are not
// read.
bool ReadSearchInfo(const void* data, size_t size, SEARCH_INFO_STRUCT* out);

// Every text field made fit for display (StripField); the number is kept.
void StripSearchInfo(SEARCH_INFO_STRUCT* s);

}  // namespace proto
