// A modal dialog of this library, on the framework's dialog base: its templates come from
// this module.
#pragma once
#include <windows.h>

#include "outside/panes/dialog_win.h"
#include "roster/rollo_shell_win.h"

namespace rollo {

class CModalDialog : public panes::CDialog {
 public:
  // Shows the dialog resource and returns the value it ended with, -1 when it could not be
  // shown.
  INT_PTR Run(int resource, HWND owner) { return RunModal(ThisModule(), resource, owner); }
};

}  // namespace rollo
