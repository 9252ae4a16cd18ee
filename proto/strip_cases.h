// Cases of the display clean-up of fixed-size fields, shared by the native test of the core
// and the test of the DLL's export. `field` is the whole field as received (`size` bytes,
// possibly without a NUL); `shown` is the text it must leave.
#pragma once
#include <cstddef>
#include <string>

struct StripCase {
  const char* name;
  std::string field;  // exactly the field's bytes
  std::string shown;
};

inline std::string Field(const char* bytes, size_t size) { return std::string(bytes, size); }

inline const StripCase kStripCases[] = {
    {"clean text is kept", Field("Bob\0\0\0\0\0", 8), "Bob"},
    {"text filling all but the last byte", Field("1234567\0", 8), "1234567"},
    {"no terminator: cut at size - 1", Field("12345678", 8), "1234567"},
    {"control characters become spaces", Field("a\tb\x01" "c\x7f" "d\0", 8), "a b c d"},
    {"line breaks at the end go", Field("Nick\r\n\0\0", 8), "Nick"},
    {"trailing spaces go", Field("Nick    ", 8), "Nick"},
    {"leading and inner spaces stay", Field(" A  B\0\0\0", 8), " A  B"},
    {"ANSI letters stay", Field("Jos\xe9\0\0\0\0", 8), "Jos\xe9"},
    {"garbage after the terminator is dropped", Field("ab\0\x01\x02zz\xff", 8), "ab"},
    {"only controls leave an empty text", Field("\r\n\t\x1b\r\n\t\x1b", 8), ""},
    {"one-byte field holds only the terminator", Field("X", 1), ""},
    {"empty field", Field("\0\0\0\0", 4), ""},
};
