// iconry: every small icon of the system under a name, in one resource library, so
// that callers ask by name and new games or skins need no change to them.
#pragma once

#ifdef ICONRY_BUILD
#define ICONRY_API __declspec(dllexport)
#else
#define ICONRY_API __declspec(dllimport)
#endif

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#endif

// The icon of that name, matched without regard to letter case, at the system's
// standard icon size; null for an unknown name. The icon is shared: never destroy it.
ICONRY_API void* DR_Icon(char* name);

// The system's image-loading call on iconry with exactly these arguments: type is
// IMAGE_BITMAP, IMAGE_ICON or IMAGE_CURSOR, cx and cy the wanted size (0 for the
// resource's own), flags the LR_ options. Null when absent. Unless flags ask for a
// shared image, the caller destroys what it gets.
ICONRY_API void* DR_Image(char* name, unsigned int type, int cx, int cy, unsigned int flags);

#ifdef __cplusplus
}

// Names are nearly always literals; these spare every caller a cast.
inline void* DR_Icon(const char* name) { return DR_Icon(const_cast<char*>(name)); }
inline void* DR_Icon(std::nullptr_t) { return nullptr; }
inline void* DR_Image(const char* name, unsigned int type, int cx, int cy, unsigned int flags) {
  return DR_Image(const_cast<char*>(name), type, cx, cy, flags);
}
inline void* DR_Image(std::nullptr_t, unsigned int, int, int, unsigned int) { return nullptr; }
#endif
