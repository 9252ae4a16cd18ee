// parlo.dll's module, its class registration, the shared window base and the rich-edit panes.
#include "outside/panes/dialog_win.h"
#include "talk/parlo_win.h"

#include <richedit.h>

#include <vector>

#include "common/connection_win.h"
#include "common/error.h"
#include "common/ini.h"
#include "common/peer_win.h"
#include "proto/mainmsg.h"
#include "icons/iconry.h"
#include "outside/panes/panes.h"
#include "talk/chatcore.h"
#include "talk/files_win.h"

namespace parlo {

namespace {

constexpr COLORREF kPanel = RGB(0, 0, 0);
constexpr COLORREF kText = RGB(0, 255, 0);

// A stock brush belongs to the system, so the colour handlers can hand it out for every paint
// without anyone deleting it.
HBRUSH PanelBrush() { return static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)); }

using KillEventFn = void (*)(void*);

}  // namespace

// The module is looked up from the address of this very function, which gives the library's own
// handle even when another module started the process. The reference count is left unchanged, so
// holding the handle does not keep the library loaded. The lookup runs once.
HINSTANCE Module() {
  static HINSTANCE self = [] {
    HMODULE m = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&Module), &m);
    return m;
  }();
  return self;
}

Hooks& TestHooks() {
  static Hooks hooks;
  return hooks;
}

// A null event is ignored, and a test hook takes the call before the real export is looked for.
void KillEvent(void* event) {
  if (event == nullptr) return;
  if (TestHooks().killEvent) {
    TestHooks().killEvent(event);
    return;
  }
  // rollo loads this library, not the other way round: its export is found at run time.
  static KillEventFn kill = nullptr;
  // While rollo.dll or its export is not found, the pointer stays null, the event is left alone
  // and the next call looks again. Once found, the address is kept.
  if (!kill) {
    if (HMODULE rollo = GetModuleHandleA("rollo.dll"))
      kill = reinterpret_cast<KillEventFn>(reinterpret_cast<void*>(GetProcAddress(rollo, "DU_KillEvent")));
  }
  if (kill) kill(event);
}

unsigned short PeerPort() { return TestHooks().peerPort ? TestHooks().peerPort : PEER_PORT; }

unsigned ReplyTimeoutMs() {
  if (TestHooks().replyTimeoutMs) return TestHooks().replyTimeoutMs;
  return SecondsSettingMs("Talk", "ReplyTimeout", kReplyTimeoutMs);
}

// Values from 1 to 86400 are accepted: 90 gives 90000. Zero, a negative number or more than a day
// gives the fallback. The upper bound also keeps the multiplication by 1000 far from overflowing.
unsigned SecondsSettingMs(const char* section, const char* key, unsigned fallbackMs) {
  const int seconds = CIni("KAV").GetInt(section, key);
  return seconds > 0 && seconds <= 24 * 3600 ? static_cast<unsigned>(seconds) * 1000 : fallbackMs;
}

bool Attach() {
  return panes::CDialog::RegisterClasses(
      Module(), {{"KAVSendFile", SendFileProc()}, {"KAVGotFile", GotFileProc()},
                 {"KAVSendChat", SendChatProc()}, {"KAVGotChat", GotChatProc()},
                 {"KAVChat", ChatProc()}, {"KAVFile", XferProc()}, {"KAVFileDone", XferDoneProc()}});
}

bool OpenDialog(int templateId, void* record, HWND* out) {
  if (out) *out = nullptr;
  // The panes are of the rich-text library's class; it stays loaded with the process.
  static HMODULE richText = LoadLibraryA("riched20.dll");
  // The rich-edit library and the classes must be in place before the dialog is created, since a
  // template naming an unknown control class makes creation fail. A null record is refused here,
  // before a window exists.
  if (!richText || !Attach() || record == nullptr) return false;
  HWND window = panes::CDialog::CreateHidden(Module(), templateId);
  if (!window) return false;
  // The record is handed over in this synchronous call, so from here on the caller must not free
  // it.
  SendMessageA(window, MSG_INIT, 0, reinterpret_cast<LPARAM>(record));
  // Handling MSG_INIT may already have destroyed the window. The result is still true then,
  // because the record has been handed over, and `out` stays null; callers that need the handle
  // must check it.
  if (IsWindow(window)) {
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    if (out) *out = window;
  }
  return true;
}

// The scan stops at the array's end, so a nick filling the whole field without a terminator is
// read correctly. Line breaks and tabs become spaces, which keeps a nick on one line: "a\tb"
// becomes "a b".
std::string NickOf(const USER_INFO_STRUCT& member) {
  size_t n = 0;
  while (n < sizeof member.nick && member.nick[n] != 0) ++n;
  std::string nick = talk::PlainText(std::string(member.nick, n));
  for (char& c : nick)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return nick;
}

void SetIcon(HWND window, const char* iconName) {
  auto icon = reinterpret_cast<LPARAM>(DR_Icon(iconName));
  if (!icon) return;
  SendMessageA(window, WM_SETICON, ICON_SMALL, icon);
  SendMessageA(window, WM_SETICON, ICON_BIG, icon);
}

namespace {

struct WaitingBox {
  bool error;
  std::string caption, text, icon;
};

// Its lParam carries a heap-allocated WaitingBox, which the receiver owns.
constexpr UINT kShowBox = WM_APP + 1;
// Counts boxes posted but not yet taken up. It has no lock, so it relies on posting and showing
// happening on one thread.
int g_boxesWaiting = 0;

LRESULT CALLBACK BoxWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kShowBox) return DefWindowProcA(window, message, wParam, lParam);
  std::unique_ptr<WaitingBox> box(reinterpret_cast<WaitingBox*>(lParam));
  // Lowered before the box opens, because the modal call below may run for long and more boxes may
  // be posted meanwhile. A box on screen therefore does not count against the limit.
  --g_boxesWaiting;
  if (box->error)
    CErrorReporter().ShowError("%s", box->text.c_str());
  else
    DW_Info(box->caption.c_str(), box->text.c_str(), static_cast<HICON>(DR_Icon(box->icon.c_str())));
  return 0;
}

// A message-only window of the thread that runs parlo's windows.
HWND BoxWindow() {
  static HWND window = nullptr;
  // The cached window is made again if it has been destroyed. Registering the class a second time
  // then fails harmlessly, as the existing class is used.
  if (window && IsWindow(window)) return window;
  WNDCLASSA c = {};
  c.lpfnWndProc = BoxWindowProc;
  c.hInstance = Module();
  c.lpszClassName = "KAVParloBoxes";
  RegisterClassA(&c);
  window = CreateWindowA("KAVParloBoxes", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Module(), nullptr);
  return window;
}

void PostBox(WaitingBox* box) {
  std::unique_ptr<WaitingBox> owned(box);
  HWND window = BoxWindow();
  if (!window || g_boxesWaiting >= kBoxesWaiting) return;
  // Ownership passes to the message once it is posted. On every other path `owned` frees the box.
  if (PostMessageA(window, kShowBox, 0, reinterpret_cast<LPARAM>(owned.get()))) {
    owned.release();
    ++g_boxesWaiting;
  }
}

}  // namespace

void InfoBox(const char* caption, const char* text, const char* iconName) {
  PostBox(new WaitingBox{false, caption ? caption : "", text ? text : "", iconName ? iconName : ""});
}

void ErrorBox(const std::string& text) { PostBox(new WaitingBox{true, "", text, ""}); }

void StylePane(HWND pane, int points) {
  // Plain-text mode (set while the pane is empty): no markup is ever interpreted, no object
  // embedded; with URL detection off nothing becomes a link.
  SendMessageA(pane, EM_SETTEXTMODE, TM_PLAINTEXT | TM_MULTILEVELUNDO | TM_MULTICODEPAGE, 0);
  SendMessageA(pane, EM_AUTOURLDETECT, FALSE, 0);
  SendMessageA(pane, EM_EXLIMITTEXT, 0, talk::kDisplayLimit);
  SetPaneBackground(pane, kPanel);
  CHARFORMAT2A format = {};
  format.cbSize = sizeof format;
  format.dwMask = CFM_BOLD | CFM_COLOR | CFM_FACE | CFM_SIZE;
  format.dwEffects = CFE_BOLD;
  // The height is in twips, twenty to a point: 10 points gives 200.
  format.yHeight = points * 20;
  format.crTextColor = kText;
  lstrcpynA(format.szFaceName, "Arial", sizeof format.szFaceName);
  // SCF_DEFAULT sets the format for text still to come, SCF_ALL for text already there.
  SendMessageA(pane, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  SendMessageA(pane, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
}

void SetPaneBackground(HWND pane, COLORREF colour) { SendMessageA(pane, EM_SETBKGNDCOLOR, 0, colour); }

bool (*g_peerSecured)(SOCKET socket) = PeerSecured;

void ShowConnectionMark(HWND dialog, int id, const CConnection* connection) {
  // Without a connection the mark shows as not secured, and the socket is never asked for.
  ShowPeerMark(GetDlgItem(dialog, id), connection != nullptr && g_peerSecured(connection->GetSocket()));
}

namespace {

// Counts characters rather than bytes, so the result can serve as a selection position. A failed
// query counts as an empty pane.
LONG PaneLength(HWND pane) {
  GETTEXTLENGTHEX ask = {GTL_NUMCHARS | GTL_PRECISE, CP_ACP};
  const LRESULT n = SendMessageA(pane, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&ask), 0);
  return n > 0 ? static_cast<LONG>(n) : 0;
}

void Select(HWND pane, LONG from, LONG to) {
  CHARRANGE range = {from, to};
  SendMessageA(pane, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

// Borrows the text, which must outlive the EM_STREAMIN call that reads it.
struct StreamSource {
  const std::string* text;
  size_t at;
};

// The control calls this repeatedly. Each call copies at most `want` bytes and moves on; once
// nothing is left it reports zero bytes, which ends the stream.
DWORD CALLBACK ReadSource(DWORD_PTR cookie, LPBYTE out, LONG want, LONG* got) {
  auto* source = reinterpret_cast<StreamSource*>(cookie);
  const size_t left = source->text->size() - source->at;
  const size_t n = left < static_cast<size_t>(want) ? left : static_cast<size_t>(want);
  memcpy(out, source->text->data() + source->at, n);
  source->at += n;
  *got = static_cast<LONG>(n);
  return 0;
}

// Edits a read-only pane the way its owner may: writable for the moment of the change.
class Writable {
 public:
  // The style is remembered, so a pane that was writable beforehand is not made read-only by the
  // destructor.
  explicit Writable(HWND pane) : pane_(pane), readOnly_((GetWindowLongA(pane, GWL_STYLE) & ES_READONLY) != 0) {
    if (readOnly_) SendMessageA(pane_, EM_SETREADONLY, FALSE, 0);
  }
  ~Writable() {
    if (readOnly_) SendMessageA(pane_, EM_SETREADONLY, TRUE, 0);
  }

 private:
  HWND pane_;
  bool readOnly_;
};

}  // namespace

void CaretToEnd(HWND pane) {
  const LONG end = PaneLength(pane);
  Select(pane, end, end);
}

void AppendPlain(HWND pane, const std::string& text, size_t limit) {
  if (text.empty()) return;
  Writable edit(pane);
  const std::string plain = talk::PlainText(text);
  // Old text is removed from the front before the new text goes in, so the length measured here
  // must be the one before insertion.
  const size_t drop = talk::TrimBefore(static_cast<size_t>(PaneLength(pane)), plain.size(), limit);
  if (drop > 0) {
    Select(pane, 0, static_cast<LONG>(drop));
    SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
  }
  // Text longer than the whole limit keeps its tail: with a limit of 100, 130 characters lose
  // their first 30.
  const std::string& shown = plain.size() > limit ? plain.substr(plain.size() - limit) : plain;
  CaretToEnd(pane);
  // Streamed in as text (never as rich text), at the empty selection.
  StreamSource source = {&shown, 0};
  EDITSTREAM stream = {};
  stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
  stream.pfnCallback = ReadSource;
  // SFF_SELECTION puts the stream at the caret set above; without it the stream would replace the
  // pane's whole content.
  SendMessageA(pane, EM_STREAMIN, SF_TEXT | SFF_SELECTION, reinterpret_cast<LPARAM>(&stream));
  CaretToEnd(pane);
  SendMessageA(pane, EM_SCROLLCARET, 0, 0);
}

void BackspaceAtEnd(HWND pane) {
  Writable edit(pane);
  // With five characters the range 4 to 5 is deleted. In an empty pane nothing is removed.
  const LONG end = PaneLength(pane);
  if (end > 0) {
    Select(pane, end - 1, end);
    SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
  }
  CaretToEnd(pane);
  SendMessageA(pane, EM_SCROLLCARET, 0, 0);
}

// ---- Window base ----

void ParloWindow::CloseWindow() {
  // The handle is copied first because the object goes away with its window; callers must not
  // touch members after this returns.
  HWND window = Window();
  DW_CloseDlg(window);
  DestroyWindow(window);
}

LRESULT ParloWindow::WindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Kept in a local because a handler below may close the window and delete this object. The code
  // after a handler uses the local handle, not members.
  HWND window = Window();
  // Until registered, and once unregistered, the window only gets default processing.
  if (DW_FindDlg(window) == nullptr) return DefDlgProcA(window, message, wParam, lParam);
  LRESULT result = 0;
  // The derived window sees each message first; returning true ends the handling with its own
  // result.
  if (OnMessage(message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_COMMAND:
      // The handler's result goes straight back to the sender, which is how a routed peer command
      // learns that the window closed.
      return OnCommandResult(LOWORD(wParam), HIWORD(wParam), lParam);
    case WM_NOTIFY:
      if (lParam != 0 && OnNotify(*reinterpret_cast<const NMHDR*>(lParam), &result)) return result;
      break;
    case WM_CLOSE:
    case MSG_CLOSE:
      OnCloseRequest();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      break;
    case WM_CTLCOLORDLG:
      return reinterpret_cast<LRESULT>(PanelBrush());
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN: {
      auto dc = reinterpret_cast<HDC>(wParam);
      const auto control = reinterpret_cast<HWND>(lParam);
      const int id = GetDlgCtrlID(control);
      // The two connection marks take their colour from their own state; the other controls get
      // the panel's green.
      SetTextColor(dc, id == IDC_CHAT_MARK || id == IDC_XFER_MARK ? PeerMarkColor(control) : kText);
      SetBkColor(dc, kPanel);
      return reinterpret_cast<LRESULT>(PanelBrush());
    }
  }
  return DefDlgProcA(window, message, wParam, lParam);
}

}  // namespace parlo
