#include "proto/fieldtext.h"

namespace proto {

void StripField(char* text, size_t size) {
  if (text == nullptr || size == 0) return;
  size_t n = 0;
  while (n < size - 1 && text[n] != '\0') {
    unsigned char c = static_cast<unsigned char>(text[n]);
    // Bytes from 0x80 up are the ANSI code page's letters and signs, shown as they are.
    if (c < 0x20 || c == 0x7F) text[n] = ' ';
    ++n;
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  for (size_t i = n; i < size; ++i) text[i] = '\0';
}

}  // namespace proto
