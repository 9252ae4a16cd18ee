// The file side's shared pieces: the offer record, the queue's list view, adding a file from
// disk, the "Xfer" settings, and the two exports that open the send-files and received-offer
// dialogs.
#include "talk/files_win.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "common/connection_win.h"
#include "common/ini.h"
#include "common/listview_win.h"
#include "outside/tether/tether.h"
#include "talk/parlo_win.h"

// Carries one offer of files from the dialog that makes it to the transfer, and gives both dialogs
// the same list view over the record's queue. QueueFromDisk turns a path into an entry and reports
// its slot. QueueView treats each row's lParam as such a slot and fetches the entry from the queue
// whenever the control wants text or sorts, so the record must outlive its view. The settings
// functions open the ini anew on each call and cache nothing. The two exports fill a fresh record
// and free it themselves only when OpenDialog fails.
FILE_XFER_STRUCT::FILE_XFER_STRUCT() = default;

// listView is deleted here only if a dialog left it set, so a dialog whose QueueView owns that
// list must null the pointer first. socket holds a handle only until a connection takes it over;
// the taker sets it to 0, or the handle would be closed twice.
FILE_XFER_STRUCT::~FILE_XFER_STRUCT() {
  file.Close();
  delete listView;
  delete connection;  // closes the socket: the other side sees the end
  if (socket != 0 && socket != static_cast<uintptr_t>(INVALID_SOCKET)) DS_Close(static_cast<SOCKET>(socket));
}

namespace parlo {

namespace {

// One direction flag per sort key, shared by every file dialog of the process.
talk::SortDirections& Directions() {
  static talk::SortDirections directions;
  return directions;
}

// Lives on OnNotify's stack, so the pointer handed to CompareRows is good only while that one Sort
// call runs.
struct SortContext {
  const talk::FileQueue* queue;
  talk::SortKey key;
  bool ascending;
};

// a and b are the rows' lParam values, which are queue slots and not row positions. A slot without
// an entry compares as equal, and negating the order for a descending sort leaves ties at 0.
int CALLBACK CompareRows(LPARAM a, LPARAM b, LPARAM context) {
  const auto* c = reinterpret_cast<const SortContext*>(context);
  const talk::FileEntry* x = c->queue->At(static_cast<size_t>(a));
  const talk::FileEntry* y = c->queue->At(static_cast<size_t>(b));
  if (!x || !y) return 0;
  const int order = talk::CompareEntries(*x, *y, c->key);
  return c->ascending ? order : -order;
}

// The system icon of a folder, looked up once per process.
int FolderIcon(const std::string& folder) {
  static int icon = -1;
  // A bare root such as "C:\" has 3 characters and is skipped: its drive icon would otherwise be
  // cached and shown for every folder. A failed lookup leaves -1, so the next call tries again.
  if (icon < 0 && folder.size() > 3) {
    SHFILEINFOA info = {};
    if (SHGetFileInfoA(folder.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON)) icon = info.iIcon;
  }
  return icon < 0 ? 0 : icon;
}

HIMAGELIST SystemImages() {
  SHFILEINFOA info = {};
  // With SHGFI_SYSICONINDEX the return value is the system image list itself, whatever path is
  // asked about. The list belongs to the shell and must not be destroyed.
  return reinterpret_cast<HIMAGELIST>(
      SHGetFileInfoA("C:\\", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
}

}  // namespace

QueueView::QueueView(HWND control, FILE_XFER_STRUCT* record, bool sending)
    : list_(new CListView(control)), record_(record), sending_(sending) {
  // The shell's image list is shared with the shell: the control's style keeps it alive.
  if (HIMAGELIST images = SystemImages()) ListView_SetImageList(control, images, LVSIL_SMALL);
  // LVS_EX_SUBITEMIMAGES is what lets the folder column show an icon. Dragging headers changes
  // only the display order; iSubItem keeps the inserted index, so the mappings in OnNotify still
  // hold.
  ListView_SetExtendedListViewStyle(control, LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP |
                                                 LVS_EX_ONECLICKACTIVATE | LVS_EX_SUBITEMIMAGES);
  // The insertion order is a contract with OnNotify: its column cases and its two sort key arrays
  // use these same positions.
  if (sending) {
    list_->InsertColumn("Name", 100, LVCFMT_LEFT);
    list_->InsertColumn("In Folder", 100, LVCFMT_LEFT);
    list_->InsertColumn("Size", 60, LVCFMT_LEFT);
    list_->InsertColumn("Type", 100, LVCFMT_LEFT);
    list_->InsertColumn("Modified", 130, LVCFMT_LEFT);
  } else {
    list_->InsertColumn("Name", 150, LVCFMT_LEFT);
    list_->InsertColumn("Size", 60, LVCFMT_LEFT);
    list_->InsertColumn("Type", 100, LVCFMT_LEFT);
    list_->InsertColumn("Modified", 130, LVCFMT_LEFT);
  }
}

// The record's listView can point at this same list, so the owner of the view has to null it when
// the view goes.
QueueView::~QueueView() {
  // The wrapper leaves the shell's image list alone; it only drops its own.
  delete list_;
}

void QueueView::Add(size_t slot, int icon) { list_->InsertItem(static_cast<int>(slot), icon); }

bool QueueView::OnNotify(const NMHDR& header) {
  if (header.code == LVN_GETDISPINFOA) {
    // The control reads its answer from the structure it sent, so the const has to come off for
    // the text and icon to be written back.
    auto& info = reinterpret_cast<NMLVDISPINFOA&>(const_cast<NMHDR&>(header));
    const talk::FileEntry* e = record_->entries.At(static_cast<size_t>(info.item.lParam));
    if (!e) return true;
    int column = info.item.iSubItem;
    // Maps receiving columns onto the sending numbers: Size goes from 1 to 2 and Modified from 3
    // to 4, which lands in the default case.
    if (!sending_ && column >= 1) ++column;  // no folder column on the receiving side
    switch (column) {
      case 0:
        text_ = e->find.name;
        break;
      case 1:
        text_ = e->folder;
        if (info.item.mask & LVIF_IMAGE) info.item.iImage = FolderIcon(e->folder);
        break;
      case 2:
        text_ = talk::FormatSizeColumn(e->find.sizeLow);
        break;
      case 3:
        text_ = e->typeName;
        break;
      default:
        text_ = FileDate(e->find.written);
        break;
    }
    // Copies into the control's own buffer, cut to cchTextMax with its terminator, so text_ is
    // free to be overwritten by the next request.
    if (info.item.mask & LVIF_TEXT) lstrcpynA(info.item.pszText, text_.c_str(), info.item.cchTextMax);
    return true;
  }
  if (header.code == LVN_COLUMNCLICK) {
    const auto& click = reinterpret_cast<const NMLISTVIEW&>(header);
    static const talk::SortKey sending[] = {talk::SortKey::kName, talk::SortKey::kFolder, talk::SortKey::kSize,
                                            talk::SortKey::kType, talk::SortKey::kModified};
    static const talk::SortKey receiving[] = {talk::SortKey::kName, talk::SortKey::kSize, talk::SortKey::kType,
                                              talk::SortKey::kModified};
    const int n = sending_ ? 5 : 4;
    if (click.iSubItem < 0 || click.iSubItem >= n) return true;
    const talk::SortKey key = (sending_ ? sending : receiving)[click.iSubItem];
    // Next is reached only after the column check, so a click outside the known columns does not
    // disturb the remembered direction.
    SortContext context = {&record_->entries, key, Directions().Next(key)};
    list_->Sort(CompareRows, reinterpret_cast<LPARAM>(&context));
    return true;
  }
  return false;
}

bool QueueFromDisk(FILE_XFER_STRUCT* record, const std::string& path, size_t* slot, int* icon, std::string* why) {
  why->clear();
  SHFILEINFOA shell = {};
  // The result is not checked: on failure the zeroed structure gives icon 0 and an empty type
  // name, which is replaced further down.
  SHGetFileInfoA(path.c_str(), 0, &shell, sizeof shell, SHGFI_TYPENAME | SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
  WIN32_FIND_DATAA found = {};
  HANDLE find = FindFirstFileA(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  static_assert(sizeof(WIN32_FIND_DATAA) == talk::kFindRecordSize, "the find record is the platform's");
  auto entry = std::make_unique<talk::FileEntry>();
  // The platform's find data goes through the same reader as the records a peer sends, so both
  // sides hold entries in one form. The assertion above keeps the two layouts the same size.
  talk::ReadFindRecord(reinterpret_cast<const uint8_t*>(&found), sizeof found, &entry->find);
  std::string name;
  talk::SplitPath(path, &entry->folder, &name);
  entry->typeName = strlen(shell.szTypeName) >= 2 ? shell.szTypeName : talk::TypeFromName(entry->find.name);
  entry->icon = shell.iIcon;
  *icon = shell.iIcon;
  // The longest fixed text below takes 63 characters, so a path under MAX_PATH fits whole;
  // snprintf cuts a longer one.
  char text[MAX_PATH + 96];
  switch (record->entries.AddIfAbsent(std::move(entry), slot)) {
    case talk::FileQueue::Added::kAdded:
      return true;
    // A file already queued is turned down silently: why stays empty, so the caller has nothing to
    // tell the user.
    case talk::FileQueue::Added::kPresent:
      return false;
    case talk::FileQueue::Added::kTooLarge:
      snprintf(text, sizeof text, "%s is 4 GB or larger and cannot be sent.", path.c_str());
      break;
    case talk::FileQueue::Added::kTotalTooLarge:
      snprintf(text, sizeof text, "%s was not added: the files offered at once must stay under 4 GB.", path.c_str());
      break;
    case talk::FileQueue::Added::kFull:
      snprintf(text, sizeof text, "%s was not added: the file queue is full.", path.c_str());
      break;
  }
  *why = text;
  return false;
}

// A failed read and a stored empty text both come back as "", so callers cannot tell them apart.
std::string XferSetting(const char* key) {
  char value[MAX_PATH] = {};
  if (!CIni("KAV").GetString("Xfer", key, value, sizeof value)) return std::string();
  return value;
}

void SetXferSetting(const char* key, const std::string& value) { CIni("KAV").SetString("Xfer", key, value.c_str()); }

int XferNumber(const char* key) { return CIni("KAV").GetInt("Xfer", key); }

namespace {

// A section of its own, keyed by member number: no nickname can name an option of "Xfer", and
// two members who once bore the same nickname never share a folder.
constexpr char kFolderSection[] = "XferFolders";

std::string MemberKey(uint32_t member) { return std::to_string(member); }

}  // namespace

std::string SavedFolder(uint32_t member) {
  char value[MAX_PATH] = {};
  if (!CIni("KAV").GetString(kFolderSection, MemberKey(member).c_str(), value, sizeof value)) return std::string();
  return value;
}

// Storing "" drops the member's choice, since SavedFolder then returns the same as for no choice.
void SetSavedFolder(uint32_t member, const std::string& folder) {
  CIni("KAV").SetString(kFolderSection, MemberKey(member).c_str(), folder.c_str());
}

void SetXferNumber(const char* key, int value) { CIni("KAV").SetInt("Xfer", key, value); }

std::string FileDate(uint64_t filetime) {
  FILETIME utc = {static_cast<DWORD>(filetime), static_cast<DWORD>(filetime >> 32)}, local;
  SYSTEMTIME t;
  // The local conversion applies today's daylight saving offset, not the one in force on the
  // file's date. A value with the top bit set is refused by FileTimeToSystemTime and gives an
  // empty text.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &t)) return std::string();
  return talk::FormatFileDate({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond});
}

}  // namespace parlo

extern "C" PARLO_API void DC_SendFiles(USER_INFO_STRUCT member, unsigned long ownNumber, void* ownerWindow) {
  auto* record = new FILE_XFER_STRUCT();
  record->member = member;
  record->ownNumber = static_cast<uint32_t>(ownNumber);
  record->mainWindow = ownerWindow;
  // Once the dialog is open the record belongs to it and must not be touched here.
  if (!parlo::OpenDialog(PARLO_DLG_SEND_FILE, record)) delete record;
}

extern "C" PARLO_API void DC_ShowFile(GOT_CHAT_INFO_STRUCT* info, void* event) {
  // Even without an offer to show, the event has to be ended.
  if (info == nullptr) {
    parlo::KillEvent(event);
    return;
  }
  auto* record = new FILE_XFER_STRUCT();
  record->event = event;
  record->member = info->sender;
  record->ownNumber = info->ownNumber;
  record->mainWindow = info->hostWindow;
  record->socket = info->socket;
  // Borrowed, not copied: the dialog reads the packet while it opens and then drops the pointer,
  // so info's packet must stay valid until then.
  record->offer = info->packet;
  record->receiving = true;
  if (!parlo::OpenDialog(PARLO_DLG_GOT_FILE, record)) {
    // The record's destructor does not end the event, so a failed opening has to do it here.
    parlo::KillEvent(event);
    delete record;  // closes the offer's connection
  }
}
