// tether.dll driven in-process over loopback: connect results and socket events as window
// messages, frames as the peer sees them, raw writes, name resolution and error texts.
#include <gtest/gtest.h>

#include "outside/tether/tether.h"
#include "proto/wire.h"
#include "testing/win/msgwindow_win.h"
#include "testing/win/net_win.h"
#include "testing/win/wait_win.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both lie in the WM_APP range, which the system leaves to applications, and they differ so that
// results and socket events can be told apart.
constexpr UINT kConnectMsg = WM_APP + 32;
constexpr UINT kSocketMsg = WM_APP + 74;

using testwin::ClosedPort;
using testwin::Posted;
using testwin::PumpUntil;
using testwin::Readable;
using testwin::ReadSome;
using Window = testwin::MessageWindow;

// Constructed before any test body here runs, as the tests use sockets right away.
const testwin::Winsock kWinsock;

// A connected loopback pair; `ours` is non-blocking like the sockets tether hands out.
struct Pair : testwin::Pair {
  Pair() : testwin::Pair(true) {}
};

// ---- Connecting ----

TEST(TetherConnect, ConnectedResultPrecedesReadAndCloseEvents) {
  // The result message carries 1010 and the new socket. Only after it may socket events follow,
  // since the owner cannot match an event to a socket it has not been told about.
  Window window;
  testwin::Listener server;
  DS_Connect(window.hwnd(), kConnectMsg, kSocketMsg, "127.0.0.1", server.port());
  SOCKET peer = server.Accept();
  ASSERT_NE(peer, INVALID_SOCKET);
  // The peer speaks first, before the owner has seen the connect result.
  ASSERT_EQ(send(peer, "hello", 5, 0), 5);

  const Posted* result = window.WaitFor(kConnectMsg, 10000);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->wParam, 1010u);
  const SOCKET s = static_cast<SOCKET>(result->lParam);
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_NE(s, 0u);

  // Socket events have the WSAAsyncSelect form: the socket in wParam, the event in the low half of
  // lParam and the error in the high half.
  const Posted* read = window.WaitForEvent(kSocketMsg, s, FD_READ, 5000);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(WSAGETSELECTERROR(read->lParam), 0);
  EXPECT_EQ(window.got.front().msg, kConnectMsg) << "a socket event came before the result";
  char buf[16] = {};
  EXPECT_EQ(recv(s, buf, sizeof(buf), 0), 5);  // non-blocking, and the data is there
  // buf was zeroed and is longer than the text, so the five received bytes end in a zero.
  EXPECT_STREQ(buf, "hello");

  closesocket(peer);
  EXPECT_NE(window.WaitForEvent(kSocketMsg, s, FD_CLOSE, 5000), nullptr);
  // Whoever receives the connect result owns the socket and has to close it.
  closesocket(s);
}

TEST(TetherConnect, HostNameConnectsToo) {
  Window window;
  testwin::Listener server;
  DS_Connect(window.hwnd(), kConnectMsg, kSocketMsg, "localhost", server.port());
  SOCKET peer = server.Accept();
  const Posted* result = window.WaitFor(kConnectMsg, 10000);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->wParam, 1010u);
  closesocket(static_cast<SOCKET>(result->lParam));
  closesocket(peer);
}

// Code 100 stands for a connection that failed and 110 for a host that could not be resolved;
// lParam then holds an error instead of a socket. Names under .invalid are reserved and never
// exist in DNS.
TEST(TetherConnect, FailuresReportTheirCodeAndError) {
  struct Case {
    const char* host;
    unsigned short port;
    WPARAM code;
  };
  const Case cases[] = {
      {"127.0.0.1", ClosedPort(), 100},
      {"no-such-host.invalid", 2600, 110},
      {"", 2600, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // A new window for each case, so its list of messages starts empty and the single result is
    // the only entry allowed.
    Window window;
    DS_Connect(window.hwnd(), kConnectMsg, kSocketMsg, c.host, c.port);
    const Posted* result = window.WaitFor(kConnectMsg, 30000);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->wParam, c.code);
    EXPECT_NE(result->lParam, 0);
    // A failed attempt leaves no socket behind to send events.
    EXPECT_FALSE(PumpUntil([&] { return window.got.size() > 1; }, 200));
  }
}

// ---- Sending frames ----

struct FrameCase {
  const char* name;
  bool extended;
  unsigned short type;
  // Signed like the parameter it is passed to, so that a negative length can be tried.
  int length;
  bool nullPayload;
  // Sent with extended frames only. Plain cases keep them at 0, which is also what decoding a
  // plain frame must give.
  int extra1, extra2;
};

TEST(TetherSend, PeerDecodesWhatWasSent) {
  const FrameCase cases[] = {
      {"build record", false, 1065, 4, false, 0, 0},
      {"no payload", false, 1055, 0, true, 0, 0},
      {"largest plain", false, 1360, static_cast<int>(wire::kMaxPayload), false, 0, 0},
      {"event with sender", true, 1115, 12, false, 4711, 0},
      {"event no payload", true, 1345, 0, true, 0, 0},
      {"largest extended", true, 1120, static_cast<int>(wire::kMaxExtPayload), false, -2, 7},
  };
  Pair pair;
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> payload(static_cast<size_t>(c.length));
    // The type shifts the pattern, so payload bytes left over from another case would not match.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + c.type);
    const void* p = c.nullPayload ? nullptr : payload.data();
    const bool sent = c.extended
                          ? DS_WPacketE(pair.ours, c.type, p, c.length, c.extra1, c.extra2)
                          : DS_WPacket(pair.ours, c.type, p, c.length);
    ASSERT_TRUE(sent);
    const size_t size = (c.extended ? wire::kExtHeader : wire::kHeader) + payload.size();
    // Reads just this frame. All cases share one pair, so a surplus byte would stay in the stream
    // and spoil the next case's decoding.
    const std::string bytes = ReadSome(pair.peer, size);
    ASSERT_EQ(bytes.size(), size);
    wire::Frame f;
    ASSERT_EQ(wire::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &f),
              wire::Result::kFrame);
    EXPECT_EQ(f.size, size);
    EXPECT_EQ(f.type, c.type);
    EXPECT_EQ(f.length, c.length);
    EXPECT_EQ(f.extended, c.extended);
    EXPECT_EQ(f.extra1, c.extra1);
    EXPECT_EQ(f.extra2, c.extra2);
    EXPECT_EQ(0, std::memcmp(f.payload, payload.data(), payload.size()));
  }
}

TEST(TetherSend, RefusesWhatCannotBeSentAndSendsNothing) {
  const FrameCase cases[] = {
      {"plain one byte too long", false, 1060, static_cast<int>(wire::kMaxPayload) + 1, false, 0, 0},
      {"extended one byte too long", true, 1060, static_cast<int>(wire::kMaxExtPayload) + 1, false,
       1, 0},
      {"negative length", false, 1060, -1, false, 0, 0},
      {"length without payload", true, 1060, 5, true, 1, 0},
  };
  Pair pair;
  std::vector<uint8_t> payload(4096, 'x');
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const void* p = c.nullPayload ? nullptr : payload.data();
    EXPECT_FALSE(c.extended ? DS_WPacketE(pair.ours, c.type, p, c.length, c.extra1, c.extra2)
                            : DS_WPacket(pair.ours, c.type, p, c.length));
  }
  // One look after all the cases is enough: a byte sent by any of them would still be waiting
  // here.
  EXPECT_FALSE(Readable(pair.peer, 100));
  // Zero and INVALID_SOCKET both count as no socket. The packet functions then return false, while
  // DS_Write returns SOCKET_ERROR.
  for (SOCKET bad : {static_cast<SOCKET>(0), INVALID_SOCKET}) {
    EXPECT_FALSE(DS_WPacket(bad, 1055, nullptr, 0));
    EXPECT_FALSE(DS_WPacketE(bad, 1060, "x", 1, 1, 0));
    EXPECT_EQ(DS_Write(bad, "x", 1, 1), SOCKET_ERROR);
  }
}

TEST(TetherSend, WholeFramesThroughAFullSocket) {
  // Far more than the socket buffers hold, so the non-blocking sends must wait for room.
  Pair pair;
  int small = 32768;
  setsockopt(pair.ours, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&small), sizeof(small));
  setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&small), sizeof(small));
  constexpr int kFrames = 150;
  std::atomic<int> sentOk{0};
  // Sending needs a thread of its own: DS_WPacket does not return until the whole frame is out,
  // and room appears only when this thread reads.
  std::thread writer([&] {
    std::vector<uint8_t> payload(wire::kMaxPayload);
    for (int i = 0; i < kFrames; ++i) {
      // Type and fill byte both carry the frame's index, so a lost, repeated or mixed-up frame
      // shows in the checks below.
      std::memset(payload.data(), i & 0xff, payload.size());
      if (!DS_WPacket(pair.ours, static_cast<unsigned short>(i), payload.data(),
                      static_cast<int>(payload.size())))
        break;
      ++sentOk;
    }
  });
  Sleep(300);  // let the socket fill up before the peer starts draining
  const std::string bytes = ReadSome(pair.peer, kFrames * wire::kMaxFrame, 30000);
  // Joined before any assertion: a fatal one returns from the test, and destroying a thread that
  // is still joinable ends the program.
  writer.join();
  EXPECT_EQ(sentOk.load(), kFrames);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kFrames) * wire::kMaxFrame);
  size_t at = 0;
  for (int i = 0; i < kFrames; ++i) {
    wire::Frame f;
    ASSERT_EQ(wire::Decode(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                           bytes.size() - at, &f),
              wire::Result::kFrame)
        << "frame " << i;
    EXPECT_EQ(f.type, i);
    EXPECT_EQ(f.payload[0], i & 0xff);
    // First and last byte together show that the payload is whole and that no other frame's bytes
    // slipped in at its end.
    EXPECT_EQ(f.payload[f.length - 1], i & 0xff);
    // Frames lie back to back, so the next one starts where this one ends; a wrong size would make
    // the next Decode fail.
    at += f.size;
  }
}

// As Winsock send flags, 1 is MSG_OOB and 4 is MSG_DONTROUTE. Passed on, they would turn the last
// byte into urgent data, which an ordinary read does not return, so the count read would fall
// short.
TEST(TetherWrite, RawBytesArriveInBandWhateverTheFlags) {
  struct Case {
    int count;
    int flags;
  };
  // The callers' values: the away text (250 bytes, 5), the acknowledgement (1 byte, 1) and a
  // game record (320 bytes, 5).
  const Case cases[] = {{250, 5}, {1, 1}, {320, 5}};
  Pair pair;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::string bytes(static_cast<size_t>(c.count), '\0');
    for (int i = 0; i < c.count; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(DS_Write(pair.ours, bytes.data(), c.count, c.flags), c.count);
    EXPECT_EQ(ReadSome(pair.peer, bytes.size()), bytes);
  }
  // Writing nothing is a success even with a null pointer; only a null pointer with a count above
  // 0 is an error.
  EXPECT_EQ(DS_Write(pair.ours, nullptr, 0, 0), 0);
  EXPECT_EQ(DS_Write(pair.ours, nullptr, 4, 0), SOCKET_ERROR);
}

// ---- Resolving ----

TEST(TetherResolve, NamesAndDottedAddresses) {
  struct Case {
    const char* host;
    bool ok;
    const char* address;
  };
  const Case cases[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"10.1.2.3", true, "10.1.2.3"},
      {"localhost", true, "127.0.0.1"},
      {"", false, nullptr},
      {nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host ? c.host : "(null)");
    // Filled with 0xAB so that a field the function forgets to set is noticed, sin_zero included.
    sockaddr_in out;
    std::memset(&out, 0xAB, sizeof(out));
    const sockaddr_in before = out;
    ASSERT_EQ(DS_Resolve(c.host, 27910, &out), c.ok);
    if (!c.ok) {
      EXPECT_EQ(0, std::memcmp(&out, &before, sizeof(out))) << "failure must leave *out alone";
      continue;
    }
    EXPECT_EQ(out.sin_family, AF_INET);
    // The port goes in as a plain number and must come out in network order: 27910 is 0x6D06,
    // stored as the bytes 6D 06.
    EXPECT_EQ(out.sin_port, htons(27910));
    EXPECT_EQ(out.sin_addr.s_addr, inet_addr(c.address));
    const char zero[sizeof(out.sin_zero)] = {};
    EXPECT_EQ(0, std::memcmp(out.sin_zero, zero, sizeof(zero)));
  }
  // A null result pointer is refused even when the host is fine.
  EXPECT_FALSE(DS_Resolve("127.0.0.1", 1, nullptr));
}

TEST(TetherResolve, ManyThreadsAtOnce) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        sockaddr_in out = {};
        // Neighbouring threads ask for different names at the same step, and the port changes with
        // every call, so results mixed up between threads would show.
        const char* host = (i + t) % 2 ? "localhost" : "127.0.0.1";
        if (!DS_Resolve(host, static_cast<unsigned short>(i), &out) ||
            out.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
            out.sin_port != htons(static_cast<unsigned short>(i)))
          ++failures;
      }
    });
  // All threads must be finished before the count is read and before the variables they refer to
  // go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- Error texts ----

TEST(TetherError, DescribesTheGivenOrTheLastCode) {
  struct Case {
    int given;     // 0: take the thread's last error
    int lastError;
    int described;
    const char* text;
  };
  const Case cases[] = {
      {0, WSAECONNREFUSED, WSAECONNREFUSED, "Connection refused"},
      {0, WSAHOST_NOT_FOUND, WSAHOST_NOT_FOUND, "Host not found"},
      {WSAETIMEDOUT, WSAECONNREFUSED, WSAETIMEDOUT, "Connection timed out"},
      {12345, 0, 12345, "Winsock error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.described);
    int code = c.given;
    // Set immediately before the call, because other calls on this thread could change the last
    // error.
    WSASetLastError(c.lastError);
    // code works both ways: 0 on entry is replaced by the thread's last error, any other value is
    // kept. In the third case WSAETIMEDOUT therefore wins over the pending WSAECONNREFUSED, and
    // 12345 falls back to the general text.
    const char* text = DS_Error(&code);
    EXPECT_EQ(code, c.described);
    EXPECT_STREQ(text, c.text);
  }
  WSASetLastError(WSAECONNRESET);
  EXPECT_STREQ(DS_Error(nullptr), "Connection reset by peer");
}

TEST(TetherExports, CarryUndecoratedNames) {
  // Only finds a module that is already loaded and does not load it; the DLL is in the process
  // because the tests above call into it.
  HMODULE dll = GetModuleHandleA("tether.dll");
  ASSERT_NE(dll, nullptr);
  for (const char* name : {"DS_Init", "DS_Error", "DS_Connect", "DS_Parse", "DS_WPacket",
                           "DS_WPacketE", "DS_Write", "DS_Resolve", "DS_Ping",
                           "DS_StartPingServer", "DS_StopPingServer", "DS_StartEventServer",
                           "DS_StopEventServer"})
    EXPECT_NE(GetProcAddress(dll, name), nullptr) << name;
}

}  // namespace
