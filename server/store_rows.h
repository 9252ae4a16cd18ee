// Row handling both store engines share.
#pragma once
#include <string>

#include "proto/records.h"

namespace kavd {

// A LIKE pattern matching `text` as a prefix, with its wildcards taken literally (escape '\').
std::string LikePrefix(const std::string& text);

// Text fields of a stored record are re-terminated: a damaged row must not hand out an
// unterminated field.
void TerminateRecord(USER_INFO_STRUCT* r);

}  // namespace kavd
