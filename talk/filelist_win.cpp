// Saving the send-files queue as a list and loading it again (".kfl" with the description,
// or plain text), and the two start-up options of the send-files dialog.
#include <winsock2.h>
#include <windows.h>
#include <commdlg.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/listview_win.h"
#include "outside/panes/dialog_win.h"
#include "outside/panes/panes.h"
#include "talk/filelist.h"
#include "talk/files_win.h"
#include "talk/parlo_win.h"

namespace parlo {

namespace {

// Pairs of shown text and pattern, each ended by a NUL. The literal's own closing NUL adds the
// second one that ends the whole list for the dialog.
const char kListFilter[] = "KAV File List (*.kfl)\0*.kfl\0Text Files (*.txt)\0*.txt\0All Files (*.*)\0*.*\0";
// A list larger than this is no list of paths.
constexpr DWORD kLargestList = 64u * 1024 * 1024;

void Info(const char* text) { InfoBox("(KAV) File Xfer", text, "File"); }

// Splits the path at the index of its file name: "c:\lists\a.kfl" with offset 9 gives "a.kfl" and
// "c:\lists\". The folder keeps its "\", which LoadList relies on when it joins the two parts
// again.
void Remember(const char* path, WORD fileOffset) {
  SetXferSetting("LastListFile", path + fileOffset);
  SetXferSetting("LastListPath", std::string(path, fileOffset));
}

// Asked only when files are already queued. The id of the pressed button becomes the result of
// RunModal, which LoadList compares with the same ids.
class CLoadChoice : public panes::CDialog {
 protected:
  void OnInit() override {
    DW_Center(Window(), TRUE);
    SetText(IDC_LIST_TEXT, "How would you like to process this file list?");
  }
  bool OnCommand(int id, int) override {
    if (id == IDC_LIST_ADD || id == IDC_LIST_OVERWRITE || id == IDCANCEL) End(id);
    return true;
  }
};

// "SAdd" is stored inverted: 0 or less shows the box checked and 1 unchecked. "SLoad" is stored
// straight, so the two lines in each direction must keep their opposite senses.
class COptions : public panes::CDialog {
 protected:
  void OnInit() override {
    DW_Center(Window(), TRUE);
    Check(IDC_OPT_ADD, XferNumber("SAdd") <= 0);
    Check(IDC_OPT_LOAD, XferNumber("SLoad") > 0);
  }
  bool OnCommand(int id, int) override {
    if (id == IDOK) {
      SetXferNumber("SAdd", Checked(IDC_OPT_ADD) ? 0 : 1);
      SetXferNumber("SLoad", Checked(IDC_OPT_LOAD) ? 1 : 0);
      End(IDOK);
    } else if (id == IDCANCEL) {
      End(IDCANCEL);
    }
    return true;
  }
};

// Reads until the size is reached or a read gives nothing, then shrinks the buffer to the bytes
// that came. A short read therefore still returns true, with the shorter content.
bool ReadWhole(CFile& file, std::vector<uint8_t>* out) {
  const DWORD size = GetFileSize(file.Handle(), nullptr);
  if (size == INVALID_FILE_SIZE || size > kLargestList) return false;
  out->resize(size);
  DWORD at = 0;
  while (at < size) {
    const unsigned long got = file.Read(out->data() + at, size - at);
    if (got == 0) break;
    at += got;
  }
  out->resize(at);
  return true;
}

}  // namespace

void SaveList(HWND dialog, FILE_XFER_STRUCT* record) {
  if (!record->listView || record->listView->Count() == 0) {
    Info("Nothing to save.");
    return;
  }
  char path[MAX_PATH] = {};
  snprintf(path, sizeof path, "%s", XferSetting("LastListFile").c_str());
  const std::string start = XferSetting("LastListPath");
  OPENFILENAMEA box = {};
  box.lStructSize = sizeof box;
  box.hwndOwner = dialog;
  box.lpstrFilter = kListFilter;
  box.lpstrFile = path;
  box.nMaxFile = sizeof path;
  box.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
  box.lpstrTitle = "Save KAV file list as";
  // A name typed without an extension gets ".kfl", and so the form with a header.
  box.lpstrDefExt = "kfl";
  box.Flags = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_HIDEREADONLY;
  if (!GetSaveFileNameA(&box)) return;
  CFile file;
  if (!file.CreateNew(path)) {
    CErrorReporter().ShowError("Could not create file (%s)", path);
    return;
  }
  // Remembered before the write, so a list that fails to write is still the one offered next time.
  Remember(path, box.nFileOffset);
  std::vector<std::string> paths;
  const talk::FileQueue& q = record->entries;
  // Walks the slots, not the rows: the list keeps the order in which files were added, however the
  // view is sorted.
  for (size_t s = q.NextFilled(0); s < q.Slots(); s = q.NextFilled(s + 1)) paths.push_back(q.At(s)->Path());
  // The extension alone picks the form; in a text list the description is lost.
  const auto bytes = talk::ListFileBytes(talk::IsListFileName(path), panes::WindowText(GetDlgItem(dialog, IDC_FILE_DESCRIPTION)), paths);
  if (!bytes.empty() && file.Write(bytes.data(), static_cast<unsigned long>(bytes.size())) != bytes.size()) {
    CErrorReporter().ShowError("Could not write file (%s)", path);
    return;
  }
  file.Close();
  Info("Your list has been saved!");
}

void LoadList(HWND dialog, FILE_XFER_STRUCT* record, QueueView* view, bool automatic) {
  if (!view) return;
  HWND list = view->List()->Handle();
  const std::string folder = XferSetting("LastListPath");
  const std::string name = XferSetting("LastListFile");
  char path[MAX_PATH] = {};
  // The automatic load shows no file dialog and needs both remembered parts, since either one
  // alone gives no full path.
  if (automatic) {
    if (folder.empty() || name.empty()) {
      Info("Last list file used was not saved. Try loading or saving a list first.");
      return;
    }
    snprintf(path, sizeof path, "%s%s", folder.c_str(), name.c_str());
  } else {
    snprintf(path, sizeof path, "%s", name.c_str());
    OPENFILENAMEA box = {};
    box.lStructSize = sizeof box;
    box.hwndOwner = dialog;
    box.lpstrFilter = kListFilter;
    box.lpstrFile = path;
    box.nMaxFile = sizeof path;
    box.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    box.lpstrTitle = "Choose KAV file list location";
    box.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_HIDEREADONLY;
    if (!GetOpenFileNameA(&box)) {
      ShowWindow(list, SW_SHOW);
      return;
    }
  }
  CFile file;
  if (!file.OpenExisting(path)) {
    CErrorReporter().ShowError("Could not open file (%s).", path);
    return;
  }
  std::string chosen = path;
  // Cut by hand because the automatic path never went through a file dialog and has no name
  // offset.
  const size_t cut = chosen.rfind('\\');
  Remember(path, static_cast<WORD>(cut == std::string::npos ? 0 : cut + 1));

  // With nothing queued there is nothing to ask: the list loads as an overwrite, which also brings
  // in its description.
  int choice = IDC_LIST_OVERWRITE;
  if (view->List()->Count() > 0) {
    CLoadChoice ask;
    choice = static_cast<int>(ask.RunModal(Module(), PARLO_DLG_LOAD_LIST, dialog));
  }
  if (choice != IDC_LIST_ADD && choice != IDC_LIST_OVERWRITE) return;
  std::vector<uint8_t> bytes;
  // Read before anything is deleted, so a failed read leaves the old queue as it was.
  if (!ReadWhole(file, &bytes)) {
    CErrorReporter().ShowError("Could not read file (%s).", path);
    return;
  }
  file.Close();
  // Rows refer to queue slots, so view and queue are emptied together; otherwise rows would point
  // at empty slots.
  if (choice == IDC_LIST_OVERWRITE) {
    view->List()->DeleteAll();
    record->entries.RemoveAll();
  }
  // Hidden while rows are added, to avoid drawing each one. No path between here and the matching
  // SW_SHOW returns early.
  ShowWindow(list, SW_HIDE);
  const talk::ListFile read = talk::ReadListFile(bytes.data(), bytes.size(), talk::IsListFileName(path));
  if (read.badMagic) Info("Not a valid KFL file. Will try to process as a text file.");
  // Adding to a queue keeps the description already in the dialog.
  if (read.header && choice == IDC_LIST_OVERWRITE) {
    HWND description = GetDlgItem(dialog, IDC_FILE_DESCRIPTION);
    SetWindowTextA(description, "");
    AppendPlain(description, read.description, talk::kMaxDescription);
  }
  std::string refused;
  for (const auto& p : read.paths) {
    size_t slot = 0;
    int icon = 0;
    std::string why;
    // Only a queued file gets a row; the slot ties the row to its entry.
    if (QueueFromDisk(record, p, &slot, &icon, &why)) view->Add(slot, icon);
    // The length is checked before appending, so the text can pass 2000 by one reason. Later files
    // are still queued, only their reasons are dropped.
    if (!why.empty() && refused.size() < 2000) refused += why + "\r\n";
  }
  ShowWindow(list, SW_SHOW);
  InvalidateRect(dialog, nullptr, TRUE);
  if (!refused.empty()) Info(refused.c_str());
}

void ShowOptions(HWND dialog) {
  COptions options;
  options.RunModal(Module(), PARLO_DLG_XFER_OPTIONS, dialog);
}

}  // namespace parlo
