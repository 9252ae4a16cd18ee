// What the file windows share: the record of one offer (made by the send-files or received-
// offer dialog and taken over by the transfer window, whose engine keeps the transfer's own
// state), the queue's list view, the settings of the "Xfer" section and the list and options
// dialogs of the send-files dialog.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/file_win.h"
#include "proto/records.h"
#include "talk/filecore.h"
#include "talk/filequeue.h"
#include "talk/xferengine.h"

class CConnection;
class CListView;

// One offer, from the dialog that made it to the transfer window. It owns what it points to
// and frees it with itself, whichever window closes last.
struct FILE_XFER_STRUCT {
  FILE_XFER_STRUCT();
  ~FILE_XFER_STRUCT();
  FILE_XFER_STRUCT(const FILE_XFER_STRUCT&) = delete;
  FILE_XFER_STRUCT& operator=(const FILE_XFER_STRUCT&) = delete;

  void* event = nullptr;  // receiving side: the offer's event until it is answered
  USER_INFO_STRUCT member = {};
  uint32_t ownNumber = 0;
  void* mainWindow = nullptr;  // kept, not used
  CConnection* connection = nullptr;
  CListView* listView = nullptr;  // while a dialog shows the queue
  talk::FileQueue entries;
  bool receiving = false;      // the side that was offered the files
  const void* offer = nullptr;  // receiving side: the offer's record, read while the dialog opens
  uintptr_t socket = 0;         // receiving side: the offer's connection until the dialog opens
  CFile file;  // the transfer's one open file (the transfer window's engine decides which)
  bool listRequested = false;
  char folder[MAX_PATH] = {};  // receiving side: the save folder
  talk::Accepted accepted;     // receiving side: what the member accepted
};

namespace parlo {

// The queue's list view of a dialog: the shell's small icons, the sending or receiving
// columns, texts on demand, sorting by a clicked column.
class QueueView {
 public:
  QueueView(HWND control, FILE_XFER_STRUCT* record, bool sending);
  ~QueueView();
  void Add(size_t slot, int icon);
  // LVN_GETDISPINFO and LVN_COLUMNCLICK; false for other notifications.
  bool OnNotify(const NMHDR& header);
  CListView* List() { return list_; }

 private:
  CListView* list_;
  FILE_XFER_STRUCT* record_;
  bool sending_;
  std::string text_;
};

// A queued file from disk; false (nothing queued) when it is not there, is a folder, or is
// refused by the queue, in which case `why` says so for the user (empty when only absent).
bool QueueFromDisk(FILE_XFER_STRUCT* record, const std::string& path, size_t* slot, int* icon, std::string* why);

// Settings of the "Xfer" section; a failure is never reported.
std::string XferSetting(const char* key);
void SetXferSetting(const char* key, const std::string& value);
int XferNumber(const char* key);
void SetXferNumber(const char* key, int value);
// The save folder the member chose for files from `member` ("" when none was chosen).
std::string SavedFolder(uint32_t member);
void SetSavedFolder(uint32_t member, const std::string& folder);

// A FILETIME as the file windows show it, in local time.
std::string FileDate(uint64_t filetime);

// The list and options dialogs of a send-files dialog (`dialog`, queue in `record`).
void SaveList(HWND dialog, FILE_XFER_STRUCT* record);
// Chosen: the user picks the file; automatic: the one last used. The caller recomputes totals.
void LoadList(HWND dialog, FILE_XFER_STRUCT* record, QueueView* view, bool automatic);
void ShowOptions(HWND dialog);

// Opens the transfer window on `record` (taken over).
bool OpenTransfer(FILE_XFER_STRUCT* record);
// Opens the finished dialog for `folder`, offering to open the files saved there as `names`.
void OpenFinished(const std::string& folder, const std::vector<std::string>& names);

WNDPROC SendFileProc();
WNDPROC GotFileProc();
WNDPROC XferProc();
WNDPROC XferDoneProc();

}  // namespace parlo
