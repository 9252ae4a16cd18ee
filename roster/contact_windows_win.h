// rollo's modeless windows of one contact: the member information window ("KAVUInfo") and
// the communication log window ("KAVUHist"). Each is bound to its contact by member number,
// so it outlives re-sorts and removals of the list.
#pragma once
#include <windows.h>

#include "proto/records.h"

namespace rollo {

constexpr UINT MSG_INFO_UPDATED = 1034;  // wParam: the member number whose information changed

// At library load: the two window classes. False when either could not be registered.
bool RegisterContactWindowClasses();
bool RegisterInfoWindowClass();
bool RegisterLogWindowClass();

// Each opens one more window for the contact (hidden, initialised, then shown); null when it
// could not be created.
HWND OpenInfoWindow(const USER_INFO_STRUCT& contact);
HWND OpenLogWindow(const USER_INFO_STRUCT& contact);

// Tells every information window that a contact's information changed.
void AnnounceInfoUpdated(uint32_t number);

}  // namespace rollo
