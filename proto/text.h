// Decimal reading as the settings and the wizards use it. Portable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

namespace kav {

// Leading blanks and one sign allowed; reading stops at the first non-digit; no digit gives 0.
// Values beyond 32 bits saturate instead of overflowing.
int32_t ParseDecimal(const char* text);

// Copies at most size - 1 bytes of src and always terminates dst (size > 0).
void CopyText(char* dst, size_t size, const char* src);

// Case-insensitive ASCII comparison.
bool EqualsNoCase(const char* a, const char* b);
// Whether `part` occurs in `text`, ASCII letters compared in any case; an empty part does.
bool ContainsNoCase(std::string_view text, std::string_view part);

}  // namespace kav

namespace kav {

// Lower-case hex of bytes, and back; HexDecode is false for odd lengths or non-hex characters.
std::string HexEncode(const void* data, size_t size);
bool HexDecode(const char* text, std::vector<uint8_t>* out);

}  // namespace kav
