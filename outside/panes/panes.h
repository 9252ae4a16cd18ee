// panes: the window framework shared by the client and its libraries. It creates the main
// window, runs the message loop, registers dialog classes, keeps the registry of open
// dialogs and offers a few small shared windows (information box, balloon help).
//
// Every operation is a plain C export of panes.dll (undecorated names, __cdecl on i686).
// Text is ANSI (char*). Windows and dialogs belong to the thread that creates them; the
// framework expects the client's one user-interface thread to create and drive them.
#pragma once

#include <stddef.h>
#include <windows.h>

#if defined(PANES_BUILD)
#define PANES_API __declspec(dllexport)
#else
#define PANES_API __declspec(dllimport)
#endif
#define PANES_CALL __cdecl

#ifdef __cplusplus
extern "C" {
#endif

// One entry of the dialog registry. In-process only: the pointer fields widen on 64-bit.
// `data` is the record given to DW_NewDlg; callers read it and may overwrite it through the
// pointer DW_FindDlg returns, which stays valid until DW_CloseDlg or the window's end.
typedef struct DLG_WINDOW_STRUCT {
  HWND window;
  void* data;
  void* param1;  // third and fourth arguments of DW_NewDlg, kept as given
  void* param2;
} DLG_WINDOW_STRUCT;

#if defined(__cplusplus) && !defined(_WIN64)
static_assert(sizeof(void*) != 4 || sizeof(DLG_WINDOW_STRUCT) == 16, "registry entry is 16 bytes");
static_assert(sizeof(void*) != 4 || offsetof(DLG_WINDOW_STRUCT, data) == 4,
              "the record is the second 32-bit field");
#endif

// Once, before any window: registers the framework's own window classes. Safe to call again.
PANES_API BOOL PANES_CALL DW_Init(void);

// Registers `className` (double clicks, arrow cursor, no background brush: the procedure
// paints everything) with `proc` as its window procedure, then creates and shows the main
// window: a popup with a sizing frame, system menu and minimize box, kept off the taskbar.
// `proc` receives every message and does its own default handling (DefWindowProc). After
// WM_NCACTIVATE, whose default handling draws the system's frame, the window is sent
// WM_NCPAINT so the procedure's frame (DW_PaintNC) comes back.
// x, y or height of -1 leave the placement to the framework: near the right edge of the
// work area, 420 pixels high or what fits. Stored values are used as given. Returns the
// window, or null (GetLastError tells why).
PANES_API HWND PANES_CALL DW_CreateMain(const char* className, WNDPROC proc, int x, int y, int width,
                                        int height, HINSTANCE instance);

// Runs the message loop until WM_QUIT; returns its wParam (the exit code). Keyboard
// navigation works in every registered dialog (DW_NewDlg).
PANES_API int PANES_CALL DW_MSGLoop(void);

// For modal inner loops (drag, scroll repeat): dispatches every pending message and returns.
// A WM_QUIT met here is posted again for the real loop; the result is then FALSE, else TRUE.
PANES_API BOOL PANES_CALL DW_Idle(void);

// Registers `className` for `instance` as a dialog class (cbWndExtra = DLGWINDOWEXTRA), so a
// dialog template naming it in its CLASS statement runs `proc`. `proc` is a window procedure:
// it receives every message of the dialog and passes what it does not handle to DefDlgProc
// (which calls the DLGPROC given to CreateDialog, if any). WM_INITDIALOG is only sent when
// the dialog was created with a DLGPROC; dialogs created without one initialise on a message
// of their own (the libraries' MSG_INIT). When such a window ends, its registry entry goes
// with it. FALSE when registration failed.
PANES_API BOOL PANES_CALL DW_CreateDlgClass(HINSTANCE instance, const char* className, WNDPROC proc);

// Registers `window` with `record` (usually DW_NewDlg(window, record, NULL, NULL)); again for
// the same window refreshes its entry. Returns the entry, or NULL for a null window.
PANES_API DLG_WINDOW_STRUCT* PANES_CALL DW_NewDlg(HWND window, void* record, void* param1, void* param2);
// The window's entry, or NULL before DW_NewDlg (and after DW_CloseDlg).
PANES_API DLG_WINDOW_STRUCT* PANES_CALL DW_FindDlg(HWND window);
// Removes the window's entry (the record is the caller's and is not touched).
PANES_API BOOL PANES_CALL DW_CloseDlg(HWND window);

// Centres the window on the work area of its monitor (screen = TRUE, what every caller
// passes) or over its owner (FALSE; the screen again when it has none). Size is kept.
PANES_API BOOL PANES_CALL DW_Center(HWND window, BOOL screen);

// Modal information box owned by the active window: `caption` as its window text, the icon
// (NULL: the system's information icon), `text` in a static child, an "OK" button (id IDOK;
// Enter and Esc close it too). Black panel, green text. Returns IDOK when dismissed.
// Tests find it as a top-level window of class "PanesInfoBox" whose text is the caption; the
// message is the text of its "Static" child without SS_ICON (see testing/win/boxwatch_win.h).
PANES_API int PANES_CALL DW_Info(const char* caption, const char* text, HICON icon);

// Balloon help: a small top-most window of class "PanesBalloon" beside the mouse, sized to
// `text` (lines break at '\n' and at 300 pixels), not activated. Its window text is `text`.
// The caller destroys it (DestroyWindow) on the same thread. NULL on failure.
PANES_API HWND PANES_CALL DW_ShowBalloon(const char* text);

// WM_NCPAINT of the main window: paints its frame, a thin dark bevel. Result 0 is the caller's.
PANES_API BOOL PANES_CALL DW_PaintNC(HWND window);
// After drawing an owner-drawn menu item on `dc` (DRAWITEMSTRUCT::hDC): paints the frame of
// the menu window that the surface belongs to, in the same colours. FALSE when there is none.
PANES_API BOOL PANES_CALL DW_PaintMenuNC(HDC dc);

// After a resize: gives the window a rounded-rectangle shape of its current size.
PANES_API BOOL PANES_CALL DW_ReRound(HWND window);

// Writes the FILETIME (UTC) as local "date time": the user's short date, exactly one space,
// the user's time; the date has no blank of its own, so the first space splits the two.
// `text` must hold at least 100 bytes. An impossible time gives "N/A N/A".
PANES_API void PANES_CALL DW_FormatFT(FILETIME time, char* text);

// Makes a fixed-size text field (`size` bytes, as received) fit for display in place: it ends
// NUL-terminated within its size (cut at size - 1 when it has no NUL), control characters
// become spaces, trailing spaces go, and the bytes after the terminator are zeroed. No byte
// outside the field is read or written.
PANES_API void PANES_CALL DW_Strip(char* text, size_t size);

#ifdef __cplusplus
}
#endif
