// In-process tests of the client's classes: the services kav_win.h declares, over the current
// directory.
#pragma once

// Opens the settings file of the current directory afresh (after a test changed folder).
void ReopenSettings();
