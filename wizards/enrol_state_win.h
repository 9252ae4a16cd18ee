// What the wizards of enrol.dll share inside the library.
#pragma once
#include <windows.h>

#include <atomic>

namespace enrol {

// This library's module, where the page and picture resources live.
extern HINSTANCE g_instance;

// The pages that take the server's replies through DZ_Message: null until the page exists
// and again once its wizard has returned. Everything runs on the client's one interface
// thread; atomics only keep a caller on another thread from racing the wizard.
extern std::atomic<HWND> g_sendingPage;  // registration: answer 1205
extern std::atomic<HWND> g_resultsPage;  // search: results 1235 and completion 1240

}  // namespace enrol
