// Display clean-up of fixed-size text fields that arrive from the server or a peer.
// Portable: no Win32 here, so the logic runs under the sanitizers and the fuzzer.
#pragma once
#include <cstddef>

namespace proto {

// Leaves `text` (a field of exactly `size` bytes) as a NUL-terminated string that fits
// within the field and can be shown as is: control characters become spaces, trailing
// spaces are dropped, and the bytes after the terminator are zeroed so the field compares
// and stores the same whatever the sender left there. A field without a NUL is cut at
// size - 1. Never touches a byte outside the field; size 0 does nothing.
void StripField(char* text, size_t size);

}  // namespace proto
