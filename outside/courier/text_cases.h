// Cases of received message text as the message window shows it, shared by the native test of
// the core and the test of the window under Wine. `payload` is exactly the bytes held after
// the record's header; `length` is what the header's length field says.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct TextCase {
  const char* name;
  std::string payload;
  uint16_t length;
  std::string shown;
};

inline std::string Bytes(const char* bytes, size_t size) { return std::string(bytes, size); }

inline const TextCase kTextCases[] = {
    {"text ends at its NUL", Bytes("Hello\0", 6), 6, "Hello"},
    {"bare LF becomes CR LF", Bytes("one\ntwo\0", 8), 8, "one\r\ntwo"},
    {"CR LF stays one break", Bytes("one\r\ntwo\0", 9), 9, "one\r\ntwo"},
    {"lone CR becomes CR LF", Bytes("one\rtwo\0", 8), 8, "one\r\ntwo"},
    {"CR as the last byte", Bytes("end\r", 4), 4, "end\r\n"},
    {"controls become spaces, tab stays", Bytes("a\x01" "b\tc\x7f\x1b\0", 8), 8, "a b\tc  "},
    {"ANSI letters stay", Bytes("Jos\xe9\0", 5), 5, "Jos\xe9"},
    {"no NUL: the length ends it", Bytes("abc", 3), 3, "abc"},
    {"a shorter length cuts the text", Bytes("abcdef\0", 7), 3, "abc"},
    {"bytes after the NUL are not shown", Bytes("ab\0cd", 5), 5, "ab"},
    {"empty payload", Bytes("", 0), 0, ""},
    // A length beyond the bytes held must not make the reader run past the NUL.
    {"length above the bytes held, NUL inside them", Bytes("hi\0", 3), 500, "hi"},
    {"largest length, NUL first", Bytes("\0", 1), 65535, ""},
    {"plain text", Bytes("See you tonight\0", 16), 16, "See you tonight"},
    {"length beyond the bytes held, longer text", Bytes("hello world\0", 12), 900, "hello world"},
};
