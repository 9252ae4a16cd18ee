/*
 * Fills a member record field by field, in the order the fields arrive, and cleans its text for
 * display in a separate call.
 */
#include "proto/search.h"

#include <cstring>

#include "proto/bytes.h"
#include "proto/fieldtext.h"

namespace proto {

bool ReadSearchInfo(const void* data, size_t size, SEARCH_INFO_STRUCT* out) {
  std::memset(out, 0, sizeof(*out));
  Reader r(data, size);
  out->number = r.u32();
  r.text(out->email, sizeof out->email);
  r.text(out->nick, sizeof out->nick);
  r.text(out->firstName, sizeof out->firstName);
  r.text(out->lastName, sizeof out->lastName);
  if (!r.failed()) return true;
  // Fields read before the payload ran out may already be set, so a second clearing keeps half a
  // record from the caller.
  std::memset(out, 0, sizeof(*out));
  return false;
}

void StripSearchInfo(SEARCH_INFO_STRUCT* s) {
  StripField(s->email, sizeof s->email);
  StripField(s->nick, sizeof s->nick);
  StripField(s->firstName, sizeof s->firstName);
  StripField(s->lastName, sizeof s->lastName);
}

}  // namespace proto
