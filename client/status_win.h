// The status area of the main window: the member's presence drawn with its icon and text.
#pragma once
#include <windows.h>

#include <cstdint>

#include "client/statustable.h"

class CPainter;

// Draws `status` into `area` on the painter's current surface: icon at (left + 5, top + 2),
// text from left + 30 in the large font, grey while the main window has no focus. Codes not
// in the table draw nothing.
void PaintStatus(CPainter& painter, uint16_t status, const RECT& area);
