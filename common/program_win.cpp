/*
 * Runs the system's open dialog on one buffer, which carries the suggested name in and the chosen
 * path out.
 */
#include "common/program_win.h"

#include <commdlg.h>

#include <cstdio>

std::string AskForProgram(HWND owner, const char* title, const char* initialDir, const char* initialFile) {
  char file[MAX_PATH] = {};
  // A name too long for the buffer is cut to MAX_PATH - 1 characters and stays terminated.
  if (initialFile) std::snprintf(file, sizeof file, "%s", initialFile);
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = "EXE Files (*.exe)\0*.exe\0All Files (*.*)\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrInitialDir = initialDir && initialDir[0] ? initialDir : nullptr;
  ofn.lpstrTitle = title;
  ofn.lpstrDefExt = "exe";
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_NODEREFERENCELINKS;
  // An error in the dialog gives the same empty string as a cancel.
  return GetOpenFileNameA(&ofn) ? std::string(file) : std::string();
}
