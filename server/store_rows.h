// Row handling both store engines share.
#pragma once
#include <string>

#include "proto/records.h"

namespace kavd {

// A LIKE pattern that takes `text` literally (escape '\'), as a prefix or as the whole value.
std::string LikePattern(const std::string& text, bool prefix);

// Text fields of a stored record are re-terminated: a damaged row must not hand out an
// unterminated field.
void TerminateRecord(USER_INFO_STRUCT* r);

}  // namespace kavd
