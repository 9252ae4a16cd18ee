// The away-message editor and the news dialog: modal, without an owner, over the file
// formats of awaytext.h.
#include <cstring>
#include <string>
#include <utility>

#include "common/file_win.h"
#include "outside/panes/panes.h"
#include "roster/awaytext.h"
#include "roster/dialog_win.h"
#include "roster/rollo.h"
#include "roster/rollo_res.h"

namespace rollo {

namespace {

constexpr int kConfirmed = 10;
constexpr int kCancelled = 50;

class CAwayDialog : public CModalDialog {
 public:
  explicit CAwayDialog(uint16_t kind) : kind_(kind), path_(AwayFileOf(kind)) {}

 protected:
  void OnInit() override {
    DW_Center(Window(), TRUE);
    if (const char* caption = AwayCaptionOf(kind_)) SetWindowTextA(Window(), caption);
    uint8_t bytes[kAwayFileSize] = {};
    size_t have = 0;
    CFile f;
    if (path_ && f.OpenExisting(path_)) {
      while (have < sizeof bytes) {
        const unsigned long got = f.Read(bytes + have, static_cast<unsigned long>(sizeof bytes - have));
        if (got == 0) break;
        have += got;
      }
    }
    SetDlgItemTextA(Window(), IDC_TEXT, AwayTextOf(bytes, have).c_str());
    // One character fewer than the file holds, so nothing typed is cut off when saving.
    SendDlgItemMessageA(Window(), IDC_TEXT, EM_LIMITTEXT, kAwayMaxChars, 0);
  }

  bool OnCommand(int id, int code) override {
    if (id == IDC_AWAY_CONTINUE) {
      char text[kAwayMaxChars + 1] = {};
      GetDlgItemTextA(Window(), IDC_TEXT, text, sizeof text);
      // Cannot be written: the member has still confirmed the new status.
      if (path_) ReplaceFile(path_, AwayFileBytes(text));
      End(kConfirmed);
      return true;
    }
    if (id == IDCANCEL) {
      End(kCancelled);
      return true;
    }
    return false;
  }

 private:
  uint16_t kind_;
  const char* path_;
};

class CNewsDialog : public CModalDialog {
 public:
  explicit CNewsDialog(std::string text) : text_(std::move(text)) {}

 protected:
  void OnInit() override {
    DW_Center(Window(), TRUE);
    SendDlgItemMessageA(Window(), IDC_TEXT, EM_LIMITTEXT, kNewsMaxBytes, 0);
    SetDlgItemTextA(Window(), IDC_TEXT, text_.c_str());
  }

  bool OnCommand(int id, int code) override {
    if (id != IDCANCEL) return false;
    if (IsDlgButtonChecked(Window(), IDC_RETIRE_NEWS) == BST_CHECKED) {
      DeleteFileA(kOldNewsFile);
      // A failed rename leaves news.dat, which is shown again next time.
      MoveFileA(kNewsFile, kOldNewsFile);
    }
    End(kConfirmed);
    return true;
  }

 private:
  std::string text_;
};

}  // namespace

}  // namespace rollo

extern "C" {

int DU_EditAway(unsigned short status) {
  rollo::CAwayDialog dialog(status);
  const INT_PTR result = dialog.Run(IDD_AWAY, nullptr);
  return result == rollo::kConfirmed ? rollo::kConfirmed : rollo::kCancelled;
}

void DU_ShowNews() {
  std::string text;
  {
    CFile f;
    if (!f.OpenExisting(rollo::kNewsFile)) return;
    text = rollo::ReadNews([&f](uint8_t* buf, size_t max) -> size_t {
      return f.Read(buf, static_cast<unsigned long>(max));
    });
  }
  rollo::CNewsDialog dialog(std::move(text));
  dialog.Run(IDD_NEWS, nullptr);
}

}  // extern "C"
