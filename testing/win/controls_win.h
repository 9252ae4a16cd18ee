// Driving a dialog's controls in this process as the user would, for tests of the windows.
#pragma once
#include <windows.h>

namespace testwin {

// A click on a dialog's button, as the button reports it to the dialog (sent, so its
// handling is done on return).
void Click(HWND dialog, int id);

// A key as the keyboard would deliver it to the focused control: key-down posted, then a
// moment of pumped messages so its character follows.
void Key(HWND control, WPARAM vk);

}  // namespace testwin
