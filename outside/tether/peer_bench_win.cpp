// Prints the rate of a file transfer's stream through tether under Wine, in clear and over a
// secured peer session: the receiving side writes 2040-byte blocks (one transfer block per
// frame) with DS_Write, the other reads them with DS_Recv, over loopback. A measurement, not a
// test; it stands on the test stand-in for rollo.dll to be handed the accepted connection.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "outside/tether/tether.h"
#include "proto/mainmsg.h"
#include "proto/wire.h"
#include "testing/win/fake_rollo_win.h"
#include "testing/win/msgwindow_win.h"
#include "testing/win/wait_win.h"

namespace {

constexpr UINT kConnected = WM_APP + 1;
constexpr UINT kSocket = WM_APP + 2;
constexpr uint32_t kOwn = 77;
constexpr size_t kTotal = 32u << 20;
constexpr size_t kBlock = 2040;

// MB/s of kTotal bytes from the accepted side to the connecting one; 0 when it failed.
double Run(testwin::MessageWindow& main, FakeRolloLog* log, bool secured) {
  const int events = log->eventCount;
  if (secured)
    DS_ConnectPeer(main.hwnd(), kConnected, kSocket, "127.0.0.1", wire::kPeerPort, kOwn);
  else
    DS_Connect(main.hwnd(), kConnected, kSocket, "127.0.0.1", wire::kPeerPort);
  const size_t mark = main.got.size();
  const testwin::Posted* p = main.WaitFor(kConnected, 30000, mark);
  if (p == nullptr || p->wParam != DS_CONNECTED) return 0;
  const SOCKET s = static_cast<SOCKET>(p->lParam);
  if (DS_PeerSecured(s) != secured || !DS_WPacketE(s, 1060, "go", 2, kOwn, 0) ||
      !testwin::PumpUntil([&] { return log->eventCount > events; }, 10000))
    return 0;
  const SOCKET handed = log->events[log->eventCount - 1].socket;
  const auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    const std::string block(kBlock, 'z');
    for (size_t sent = 0; sent < kTotal; sent += kBlock)
      if (DS_Write(handed, block.data(), static_cast<int>(block.size()), 0) != static_cast<int>(block.size())) break;
  });
  size_t got = 0;
  char buf[2048];
  while (got < kTotal) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait = {5, 0};
    const int n = DS_Recv(s, buf, sizeof(buf));
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK || select(0, &readable, nullptr, nullptr, &wait) != 1) {
      break;
    }
  }
  writer.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  DS_Close(s);
  DS_Close(handed);
  return got >= kTotal ? got / seconds / 1e6 : 0;
}

}  // namespace

int main() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string dir(path);
  dir.resize(dir.find_last_of("\\/") + 1);
  HMODULE rollo = LoadLibraryA((dir + "fake-rollo\\rollo.dll").c_str());
  if (rollo == nullptr) return 1;
  FakeRolloLog* log =
      reinterpret_cast<FakeRolloLogFn>(reinterpret_cast<void*>(GetProcAddress(rollo, "FakeRollo_Log")))();
  testwin::MessageWindow main;
  main.answer = [](UINT msg, WPARAM, LPARAM, LRESULT* out) {
    if (msg != MM_GETMEMBERNUMBER) return false;
    *out = kOwn;
    return true;
  };
  if (!testwin::WaitUntil([&] { return DS_StartEventServer(main.hwnd()); }, 20000)) return 1;
  // Best of three each, taken in turns: the machine's other load comes and goes.
  double plain = 0, sealed = 0;
  unsigned char key[DS_PEER_KEY_SIZE];
  for (int round = 0; round < 3; ++round) {
    DS_ForgetPeers();  // in clear, as between clients without keys
    const double p = Run(main, log, false);
    if (!DS_NewPeerKey(main.hwnd(), kOwn, key)) return 1;
    DS_VouchPeer(kOwn, key);  // both ends are this process
    const double q = Run(main, log, true);
    if (p > plain) plain = p;
    if (q > sealed) sealed = q;
  }
  std::printf("tether under Wine, %zu MiB in %zu-byte writes, best of 3: plain %.1f MB/s, secured %.1f MB/s (%.0f %%)\n",
              kTotal >> 20, kBlock, plain, sealed, plain > 0 ? 100 * sealed / plain : 0);
  DS_StopEventServer();
  DS_ForgetPeers();
  FreeLibrary(rollo);
  return plain > 0 && sealed > 0 ? 0 : 1;
}
