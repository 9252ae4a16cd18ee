// The exports of rollo.dll over the portable engine, and the engine's host on Win32: the
// client's main window, tether's sockets, the sound call, and the display components found
// at run time (they link against rollo themselves).
#include "roster/rollo.h"

#include <mmsystem.h>
#include <shellapi.h>

#include <cstring>
#include <string>

#include "common/error.h"
#include "common/file_win.h"
#include "common/ini.h"
#include "proto/mainmsg.h"
#include "outside/tether/tether.h"
#include "roster/contact_windows_win.h"
#include "roster/gameinfo_win.h"
#include "roster/rollo_shell_win.h"

namespace rollo {

namespace {

// Each entry set here takes the place of a real outside call, and an empty one falls back to
// Resolve or to the system function. Code elsewhere reaches it through Outside().
OutsideCalls g_outside;

// Prefers a copy of the library already in the process and loads it only if there is none. The
// loaded handle is never freed, so the returned pointer stays usable. Null means that the library
// or the export was not found, and callers must test for it.
template <class F>
F Resolve(const char* dll, const char* name) {
  if (g_outside.noLibraries) return nullptr;
  HMODULE m = GetModuleHandleA(dll);
  if (!m) m = LoadLibraryA(dll);
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

class WinHost : public RosterHost {
 public:
  void SetWindow(HWND w) { window_ = w; }

  uint16_t OwnStatus() override { return static_cast<uint16_t>(Ask(MM_GETSTATUS)); }
  uint32_t OwnNumber() override { return static_cast<uint32_t>(Ask(MM_GETMEMBERNUMBER)); }
  uintptr_t ServerSocket() override { return static_cast<uintptr_t>(Ask(MM_GETSERVERSOCKET)); }
  bool OwnGameInfo(GAME_INFO* out) override {
    // The window answers with a pointer squeezed into the message result, so the data is copied at
    // once and the caller keeps nothing that belongs to the window.
    const auto* game = reinterpret_cast<const GAME_INFO*>(Ask(MM_GETGAMEINFO));
    if (!game) return false;
    memcpy(out, game, sizeof *out);
    return true;
  }
  void* HostWindow() override { return window_; }

  void SendRequest(uintptr_t socket, uint16_t type, uint32_t number) override {
    uint8_t payload[4];
    // Lowest byte first, whatever the machine: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(number >> (8 * i));
    DS_WPacket(static_cast<SOCKET>(socket), type, payload, 4);
  }
  void Ping(uint32_t address, uint32_t fromNumber, uint16_t kind, uint32_t toNumber) override {
    auto ping = g_outside.ping;
    if (!ping) ping = Resolve<decltype(ping)>("tether.dll", "DS_Ping");
    if (!ping) return;  // shows as a missed ping
    in_addr to;
    // The address is already in network byte order and must not be swapped.
    to.s_addr = address;
    ping(to, fromNumber, kind, 0, toNumber);
  }
  void Write(uintptr_t socket, const void* bytes, int count, int flags) override {
    DS_Write(static_cast<SOCKET>(socket), static_cast<const char*>(bytes), count, flags);
  }
  // Through tether, which forgets the connection's session with it.
  void Close(uintptr_t socket) override { DS_Close(static_cast<SOCKET>(socket)); }
  bool PeerSecured(uintptr_t socket) override { return DS_PeerSecured(static_cast<SOCKET>(socket)); }

  void PlayEventSound(const char* path) override {
    // A missing file plays nothing: no default sound, and a busy device is not waited for.
    const DWORD flags = SND_ASYNC | SND_FILENAME | SND_NOWAIT | SND_NODEFAULT;
    if (g_outside.playSound)
      g_outside.playSound(path, nullptr, flags);
    else
      ::PlaySoundA(path, nullptr, flags);
  }
  void Invalidate(const PaneRect& r) override {
    // The null test matters: InvalidateRect with no window would repaint every window on the
    // desktop. Empty or inverted rectangles have nothing to repaint.
    if (!window_ || r.right <= r.left || r.bottom <= r.top) return;
    RECT rect = {r.left, r.top, r.right, r.bottom};
    InvalidateRect(window_, &rect, FALSE);
  }
  void AnnounceLog() override {
    // Every process that registers this string gets the same number, which is how other programs
    // can recognise the broadcast.
    static const UINT msg = RegisterWindowMessageA("KAVNewEvent");
    // Synchronous, but a hung window elsewhere must not hang the caller.
    DWORD_PTR ignored = 0;
    // The 5000 ms limit counts for each window separately, so several slow windows can add up to a
    // longer wait for the caller.
    SendMessageTimeoutA(HWND_BROADCAST, msg, 1060, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  }
  void Debug(const char* line) override { OutputDebugStringA(line); }

  // True says only that the component was found and called; it then owns the event until
  // DU_KillEvent. False tells the engine's Show that nobody took the event, so a message goes back
  // into its queue. ShowInvite and ShowFile follow the same rule, but there the engine closes the
  // peer's socket and drops the event.
  bool ShowMessage(GOT_MSG_INFO_STRUCT* info, CEvent* event) override {
    auto show = g_outside.showMessage;
    if (!show) show = Resolve<decltype(show)>("courier.dll", "DM_Show");
    if (!show) return false;
    show(info, event);
    return true;
  }
  bool ShowInvite(GOT_CHAT_INFO_STRUCT* info, CEvent* event) override {
    auto show = g_outside.showInvite;
    if (!show) show = Resolve<decltype(show)>("parlo.dll", "DC_ShowInvite");
    if (!show) return false;
    show(info, event);
    return true;
  }
  bool ShowFile(GOT_CHAT_INFO_STRUCT* info, CEvent* event) override {
    auto show = g_outside.showFile;
    if (!show) show = Resolve<decltype(show)>("parlo.dll", "DC_ShowFile");
    if (!show) return false;
    show(info, event);
    return true;
  }
  void ComposeMessage(const USER_INFO_STRUCT& to, uint16_t status, uint32_t ownNumber) override {
    auto compose = g_outside.compose;
    if (!compose) compose = Resolve<decltype(compose)>("courier.dll", "DM_Send");
    if (compose) compose(to, status, ownNumber, window_);
  }
  void InviteToChat(const USER_INFO_STRUCT& to, uint32_t ownNumber) override {
    auto invite = g_outside.sendInvite;
    if (!invite) invite = Resolve<decltype(invite)>("parlo.dll", "DC_SendInvite");
    if (invite) invite(to, ownNumber, window_);
  }
  void SendFiles(const USER_INFO_STRUCT& to, uint32_t ownNumber) override {
    auto send = g_outside.sendFiles;
    if (!send) send = Resolve<decltype(send)>("parlo.dll", "DC_SendFiles");
    if (send) send(to, ownNumber, window_);
  }
  void Notify(const char* text) override { CErrorReporter().ShowInfo("%s", text); }
  bool Confirm(const char* text) override {
    return MessageBoxA(window_, text, "KAV", MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
  }
  void OpenInfoWindow(const USER_INFO_STRUCT& contact) override { rollo::OpenInfoWindow(contact); }
  void OpenLogWindow(const USER_INFO_STRUCT& contact) override { rollo::OpenLogWindow(contact); }
  void ShowGameInfo(const USER_INFO_STRUCT& contact, uint16_t status) override {
    ShowGameInfoDialog(contact, status, window_);
  }
  bool OpenMail(const char* url) override {
    auto open = g_outside.shellOpen ? g_outside.shellOpen : ::ShellExecuteA;
    const HINSTANCE result = open(window_, "open", url, nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute reports success as a value above 32; smaller ones are error codes dressed as a
    // handle.
    return reinterpret_cast<INT_PTR>(result) > 32;
  }

  // Read afresh each time, since the client's menu changes the file, and silently: this runs
  // on the thread that received the event, where no box may wait for the member.
  PrivacySettings Privacy() override {
    const CIni ini("KAV");
    PrivacySettings p;
    // Only a stored 1 turns this on; a missing key or another number leaves strangers admitted,
    // subject to the limits below.
    p.contactsOnly = GetPrivateProfileIntA(kPrivacySection, kContactsOnlyKey, 0, ini.Path()) == 1;
    std::vector<char> text(kIgnoreTextSize);
    const DWORD n = GetPrivateProfileStringA(kPrivacySection, kIgnoreKey, "", text.data(),
                                             static_cast<DWORD>(text.size()), ini.Path());
    p.ignored = ParseIgnoreList(text.data(), n);
    // The default of -1 comes back as the largest unsigned value and the cast makes it -1 again,
    // so a missing key can be told from a stored 0.
    auto limit = [&](const char* key, size_t fallback) {
      return LimitSetting(static_cast<int>(GetPrivateProfileIntA(kPrivacySection, key, -1, ini.Path())), fallback,
                          kStrangerLimitCeiling);
    };
    p.strangerQueue = limit(kStrangerQueueKey, kDefaultStrangerQueue);
    p.strangersPerMinute = limit(kStrangerRateKey, kDefaultStrangersPerMinute);
    return p;
  }
  void SetIgnored(const std::vector<uint32_t>& numbers) override {
    CIni("KAV").SetString(kPrivacySection, kIgnoreKey, FormatIgnoreList(numbers).c_str());
  }

  uint32_t Ticks() override { return GetTickCount(); }
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
  uint64_t Now() override {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // Joins the halves into one count of 100-nanosecond steps since 1601, the scale of event
    // arrival times.
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  }

 private:
  // Until DU_Init gives a window every answer is 0, which the engine reads as not signed in when
  // it asks for the server socket. SendMessage waits for the window's thread, so the engine asks
  // only while its list lock is free; asking under the lock could deadlock with an export called
  // on that thread.
  LRESULT Ask(UINT msg) { return window_ ? SendMessageA(window_, msg, 0, 0) : 0; }
  HWND window_ = nullptr;
};

// The folder of a path like ".\data\5.tmp", made when missing so that pending messages and
// logs are not lost for want of it.
void MakeFolderOf(const char* path) {
  const char* slash = strrchr(path, '\\');
  if (!slash || slash == path) return;
  const std::string folder(path, slash);
  // Creates one level only: ".\data\5.tmp" gives ".\data". The result is ignored because an
  // existing folder also counts as a failure, and a real one shows when the file is opened.
  if (folder != ".") CreateDirectoryA(folder.c_str(), nullptr);
}

}  // namespace

// Writes the bytes to a neighbour such as "5.tmp.new" and then renames it over the target, so a
// failure at any step leaves the old file as it was. The neighbour's name does not end in ".tmp",
// so List never takes a leftover for pending events.
bool ReplaceFile(const char* path, const std::vector<uint8_t>& bytes) {
  MakeFolderOf(path);
  const std::string temp = std::string(path) + ".new";
  {
    CFile f;
    if (!f.CreateNew(temp.c_str())) return false;
    // On the disk before it takes the old file's place: a crash then leaves one whole file.
    auto flush = g_outside.flushFile ? g_outside.flushFile : ::FlushFileBuffers;
    // Empty content skips the write but still goes through the flush and the move, leaving an
    // empty file.
    if ((!bytes.empty() && f.Write(bytes.data(), static_cast<unsigned long>(bytes.size())) != bytes.size()) ||
        !flush(f.Handle())) {
      // Closed first, since an open handle can keep the file from being deleted.
      f.Close();
      DeleteFileA(temp.c_str());
      return false;
    }
  }
  if (!MoveFileExA(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(temp.c_str());
    return false;
  }
  return true;
}

HINSTANCE ThisModule() {
  HMODULE self = nullptr;
  // Looking up an address inside this library gives its own handle rather than the program's. The
  // reference count is untouched, so callers must not free the result.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &self);
  return self;
}

namespace {

class WinFiles : public RosterFiles {
 public:
  bool Read(const char* path, std::vector<uint8_t>* out) override {
    CFile f;
    if (!f.OpenExisting(path)) return false;
    // Cleared only after the file has opened, so a failed open leaves the caller's bytes alone.
    out->clear();
    uint8_t chunk[16384];
    for (;;) {
      const unsigned long got = f.Read(chunk, sizeof chunk);
      if (got == 0) break;
      out->insert(out->end(), chunk, chunk + got);
    }
    return true;
  }
  // True even when the file is shorter than max; the rest of buf is then left untouched, so the
  // caller must fill it beforehand, as AnswerPeer does with zeros.
  bool ReadPrefix(const char* path, void* buf, size_t max) override {
    CFile f;
    if (!f.OpenExisting(path)) return false;
    size_t have = 0;
    while (have < max) {
      const unsigned long got = f.Read(static_cast<uint8_t*>(buf) + have, static_cast<unsigned long>(max - have));
      if (got == 0) break;
      have += got;
    }
    return true;
  }
  bool Replace(const char* path, const std::vector<uint8_t>& bytes) override { return ReplaceFile(path, bytes); }
  void Remove(const char* path) override { DeleteFileA(path); }
  bool Append(const char* path, const std::vector<uint8_t>& bytes) override {
    MakeFolderOf(path);
    CFile f;
    if (!f.OpenForAppend(path)) return false;
    return f.Write(bytes.data(), static_cast<unsigned long>(bytes.size())) == bytes.size();
  }
  // The result tells whether the listing is complete. A missing folder counts as a complete, empty
  // one; on false, paths may hold only part of the names, and Pending::Scan then uses none of
  // them.
  bool List(const char* folder, const char* suffix, std::vector<std::string>* paths) override {
    const std::string pattern = std::string(folder) + "\\*" + suffix;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    const size_t end = strlen(suffix);
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      std::string name = found.cFileName;
      // Lower case lets "5.TMP" match both the suffix, which must itself be lower case, and the
      // names EventFilePath builds.
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // The pattern also matches longer endings ("*.tmp" finds "x.tmpl" through short names).
      if (name.size() < end || name.compare(name.size() - end, end, suffix) != 0) continue;
      paths->push_back(std::string(folder) + "\\" + name);
    } while (FindNextFileA(h, &found));
    // Read before FindClose, which may overwrite the error code.
    const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(h);
    return whole;
  }
};

// These three live and die together between Attach and Detach. The engine keeps plain pointers to
// the other two, and a null g_engine is how the exports know there is nothing to work on.
WinHost* g_host = nullptr;
WinFiles* g_files = nullptr;
CRoster* g_engine = nullptr;
UINT_PTR g_refreshTimer = 0;  // sends the rest of a long refresh from the message loop

void CALLBACK RefreshTimer(HWND, UINT, UINT_PTR, DWORD) {
  // True means addresses are still left to ask for, so the timer stays for the next batch.
  if (g_engine && g_engine->RefreshMore()) return;
  KillTimer(nullptr, g_refreshTimer);
  // Zero lets the next DU_RefreshIP start a timer again.
  g_refreshTimer = 0;
}

DWORD WINAPI PingThread(void* param) {
  HMODULE self = static_cast<HMODULE>(param);
  if (g_engine) g_engine->PingLoop();
  // The thread held the library loaded while it ran; it lets go only as it ends.
  if (self) FreeLibraryAndExitThread(self, 0);
  return 0;
}

}  // namespace

OutsideCalls& Outside() { return g_outside; }
CRoster* Engine() { return g_engine; }

void Attach() {
  if (g_engine) return;
  RegisterWindowMessageA("KAVNewEvent");
  CreatePaneTools();
  RegisterContactWindowClasses();
  g_host = new WinHost;
  g_files = new WinFiles;
  g_engine = new CRoster(g_host, g_files);
  g_engine->Load();
}

void Detach(bool processEnding) {
  if (!g_engine) return;
  if (g_refreshTimer && !processEnding) KillTimer(nullptr, g_refreshTimer);
  g_refreshTimer = 0;
  ReleasePaneTools();
  // Unload still writes the list through g_files, so it has to come before the deletes.
  g_engine->Unload(processEnding);
  delete g_engine;
  delete g_files;
  delete g_host;
  g_engine = nullptr;
  g_files = nullptr;
  g_host = nullptr;
}

}  // namespace rollo

using rollo::Engine;

extern "C" {

void DU_Init(void* hostWindow) {
  if (rollo::g_host) rollo::g_host->SetWindow(static_cast<HWND>(hostWindow));
}

void DU_AddUser(USER_INFO_STRUCT info, bool loading) {
  if (Engine()) Engine()->AddUser(info, loading);
}

void DU_View(int mode) {
  if (Engine()) Engine()->View(mode);
}

// The result points into the contact's own record, not at a copy, and its real type depends on
// which. Number 0 means the contact marked as command target.
char* DU_GetVar(unsigned long number, unsigned long which) {
  return Engine() ? Engine()->GetVar(static_cast<uint32_t>(number), static_cast<uint32_t>(which)) : nullptr;
}

// A value above 1000 asks about the status: 1003 is true when the status is 3.
bool DU_IsVar(unsigned long number, int which) {
  return Engine() && Engine()->IsVar(static_cast<uint32_t>(number), which);
}

void DU_StartPingThread() {
  // BeginPingThread claims the only slot, so a second start is refused while a thread runs or is
  // still stopping.
  if (!Engine() || !Engine()->BeginPingThread()) return;
  HMODULE self = nullptr;
  // Without the unchanged-count flag this adds a reference, which PingThread gives back as it
  // ends.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCSTR>(&rollo::PingThread), &self);
  HANDLE t = CreateThread(nullptr, 0, rollo::PingThread, self, 0, nullptr);
  if (!t) {
    if (self) FreeLibrary(self);
    // Frees the claimed slot; otherwise every later start would be refused.
    Engine()->PingThreadFailed();
    return;
  }
  CloseHandle(t);  // detached: nothing waits for it
}

void DU_StopPingThread() {
  // Only raises a flag and returns at once; the loop sees it at its next check.
  if (Engine()) Engine()->StopPingThread();
}

void DU_RefreshIP(SOCKET socket) {
  if (!Engine()) return;
  Engine()->RefreshIP(static_cast<uintptr_t>(socket));
  // RefreshIP has already sent the first batch. A running timer simply carries on with the new
  // list. With no window, the ticks arrive through the calling thread's message loop, so that
  // thread must have one.
  if (Engine()->RefreshPending() && !rollo::g_refreshTimer)
    rollo::g_refreshTimer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, rollo::RefreshTimer);
}

void DU_IPInfo(IP_INFO_STRUCT* report) {
  if (Engine() && report) Engine()->IPInfo(report->number, report->address);
}

void DU_Info(unsigned long number, in_addr address, unsigned short status, bool reply) {
  if (Engine()) Engine()->Info(static_cast<uint32_t>(number), address.s_addr, status, reply);
}

void DU_StatusChange(unsigned long fromNumber, bool notOffline) {
  if (Engine()) Engine()->StatusChange(static_cast<uint32_t>(fromNumber), notOffline);
}

void DU_Query(unsigned long number) {
  if (Engine()) Engine()->Query(static_cast<uint32_t>(number));
}

void DU_Offline() {
  if (Engine()) Engine()->Offline();
}

void DU_NewEvent(char* record, int size, SOCKET socket, in_addr peer, bool stored) {
  if (Engine())
    Engine()->NewEvent(record, size, static_cast<uintptr_t>(socket), peer.s_addr, stored);
  else if (socket != 0 && socket != INVALID_SOCKET)
    DS_Close(socket);
}

// False when no event waits, and both buffers are then untouched. They must hold kIconNameSize and
// kCaptionSize characters. The call also repaints the icons of visible rows, so it is meant to be
// repeated with blinkOn alternating.
bool DU_EventIcon(bool blinkOn, char* iconName, char* caption) {
  return Engine() && Engine()->EventIcon(blinkOn, iconName, caption);
}

bool DU_DoNextEvent() { return Engine() && Engine()->DoNextEvent(); }
bool DU_DoSystemEvent() { return Engine() && Engine()->DoNextSystemEvent(); }

void DU_UserEvent() {
  // Acts on the row under the mouse: its next waiting event first, else its game details when it
  // is playing, else a new message to it.
  if (Engine()) Engine()->UserEvent();
}

void DU_KillEvent(void* event) {
  // Pointers not currently handed out to a component are ignored, so a repeated call does no harm.
  if (Engine()) Engine()->KillEvent(event);
}

void DU_LogMsg(USER_INFO_STRUCT contact, char* text, int length, bool outgoing) {
  if (Engine()) Engine()->LogMsg(contact, text, length, outgoing);
}

}  // extern "C"
