// The two exports of iconry. The library has no state but its own module handle:
// the icons themselves live in its resources (iconry.rc).
#include "icons/iconry.h"

#include <windows.h>

namespace {

HMODULE g_module = nullptr;

// Every name in the library is a short upper-case word; a longer string is not one
// of ours, and the bound keeps the copy from running over an unterminated buffer.
constexpr size_t kMaxName = 32;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

void* DR_Icon(char* name) {
  // Integer resource ids are not used by this library.
  if (name == nullptr || IS_INTRESOURCE(name)) return nullptr;
  // Upper-case our own copy: the lookup then does not depend on how the platform
  // compares resource names.
  char upper[kMaxName + 1];
  size_t n = 0;
  for (; n < kMaxName && name[n] != '\0'; ++n) {
    char c = name[n];
    upper[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (n == 0 || (n == kMaxName && name[n] != '\0')) return nullptr;
  upper[n] = '\0';
  // LoadIcon gives the shared icon at SM_CXICON x SM_CYICON: the same handle on every
  // call, owned by the system, so callers neither free nor leak it.
  return LoadIconA(g_module, upper);
}

void* DR_Image(char* name, unsigned int type, int cx, int cy, unsigned int flags) {
  if (name == nullptr) return nullptr;
  return LoadImageA(g_module, name, type, cx, cy, flags);
}
