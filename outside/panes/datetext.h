// Joining the date and time texts of a timestamp. Callers split the result at its first
// space, so exactly one space goes between the two parts and the date brings no blank of
// its own (some locales' short dates have inner spaces, "3. 12. 2024").
#pragma once
#include <cstddef>

namespace panes {

// Writes "date time" into out (size bytes, always NUL-terminated when size > 0), cutting at
// the end of the buffer. Every blank of the date and the blanks around the time are dropped;
// an empty part stays empty and the space is still written. Returns false when the whole
// text did not fit.
bool JoinDateTime(char* out, size_t size, const char* date, const char* time);

}  // namespace panes
