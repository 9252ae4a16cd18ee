// tether's ping and event services on port 2655, driven in-process over loopback: a hidden
// window plays the client's main window, a stand-in rollo.dll records what reaches it, and
// plain sockets play the peers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "proto/mainmsg.h"
#include "testing/win/fake_rollo_win.h"
#include "outside/tether/tether.h"
#include "proto/bytes.h"
#include "proto/wire.h"
#include "testing/win/msgwindow_win.h"
#include "testing/win/net_win.h"
#include "testing/win/wait_win.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Differs from kPeerNumber, so a reply that left the two numbers unswapped would fail the from and
// to checks.
constexpr uint32_t kOwnNumber = 77;
constexpr uint32_t kPeerNumber = 55;

// Being a namespace-scope object, it is constructed before any test body here runs and lives until
// the program ends. The peers below open sockets without starting Winsock themselves.
const testwin::Winsock kWinsock;

using testwin::Loopback;
using testwin::Pump;
using testwin::PumpUntil;
using testwin::Readable;

// The client's main window as the services see it: it answers its member number and status.
class MainWindow {
 public:
  MainWindow() {
    // The callback captures `this`, so a MainWindow must stay where it was built. It reads the
    // fields at each query, which lets a test change number or status while a service runs. For
    // any other message it returns false and leaves *out untouched.
    window_.answer = [this](UINT msg, WPARAM, LPARAM, LRESULT* out) {
      if (msg == MM_GETMEMBERNUMBER) *out = static_cast<LRESULT>(number);
      else if (msg == MM_GETSTATUS) *out = status;
      else return false;
      return true;
    };
  }
  HWND hwnd() const { return window_.hwnd(); }

  uint32_t number = kOwnNumber;
  uint16_t status = STATUS_ONLINE;

 private:
  // Declared last and so destroyed first: the window is gone before the number and status its
  // callback reads.
  testwin::MessageWindow window_;
};

// s_addr is kept in network byte order, hence htonl; the tests compare recorded addresses with the
// same expression.
in_addr LoopbackAddr() {
  in_addr a;
  a.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The peer port may be held for a moment by another test program on this machine.
bool StartWithRetry(const std::function<bool()>& start) { return testwin::WaitUntil(start, 20000); }

// ---- A peer's datagram socket ----

struct UdpPeer {
  SOCKET s = INVALID_SOCKET;
  UdpPeer() {
    // Bind closes this socket straight away and opens its own; opening one here only gives it a
    // valid handle to close. Port 0 lets the system pick a free port, so several peers can exist
    // at once.
    s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    Bind(htonl(INADDR_LOOPBACK), 0);
  }
  ~UdpPeer() { closesocket(s); }
  // Rebinds to the given address and port; false when they are taken.
  bool Bind(uint32_t address, unsigned short port) {
    // A socket that is already bound cannot be bound again, so each attempt starts with a new one.
    // After a failure s is open but unbound, and Bind can simply be called again, as the
    // StartWithRetry callers do.
    closesocket(s);
    s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a = Loopback(port);
    // Replaces the loopback address, so that a caller can also take the port on all interfaces.
    // The address comes in network byte order, unlike the port.
    a.sin_addr.s_addr = address;
    return bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
  }
  // Goes to the service's port, whatever port this peer is bound to. The result is not checked; a
  // lost datagram shows up as a missing reply or log entry.
  void Send(const Bytes& bytes) {
    const sockaddr_in to = Loopback(wire::kPeerPort);
    sendto(s, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
           reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }
  // One datagram within the time, with where it came from; empty when none came.
  Bytes Receive(DWORD timeoutMs, sockaddr_in* from = nullptr) {
    // The socket is a blocking one, so recvfrom is called only once something is waiting;
    // otherwise the time limit would mean nothing.
    if (!Readable(s, timeoutMs)) return {};
    uint8_t buf[512];
    sockaddr_in src = {};
    int len = sizeof(src);
    const int n = recvfrom(s, reinterpret_cast<char*>(buf), sizeof(buf), 0,
                           reinterpret_cast<sockaddr*>(&src), &len);
    // An empty datagram and an error both count as nothing received. Winsock also reports an error
    // for a datagram larger than buf. *from is written only after this check, so it keeps its old
    // value when nothing came.
    if (n <= 0) return {};
    if (from != nullptr) *from = src;
    return Bytes(buf, buf + n);
  }
};

// ---- A peer's connection to the event port ----

struct TcpPeer {
  SOCKET s = INVALID_SOCKET;
  TcpPeer() {
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in a = Loopback(wire::kPeerPort);
    // The system completes the handshake for a listening port by itself, so connected can be true
    // before the service has accepted the connection.
    connected = connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~TcpPeer() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
  bool Send(const Bytes& bytes) {
    // The socket blocks, so send normally takes everything; a short count or an error both come
    // back as false.
    return send(s, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                0) == static_cast<int>(bytes.size());
  }
  // True when the other end closed the connection within the time. Runs this thread's
  // messages meanwhile, since hand-overs to rollo happen there.
  bool ClosedWithin(DWORD timeoutMs) {
    return PumpUntil(
        [&] {
          // Asks without waiting, so that PumpUntil gets back to dispatching messages between
          // looks.
          if (!Readable(s, 0)) return false;
          char c;
          // Zero means an orderly close and a negative result a reset; both count as closed. Any
          // byte that does arrive is consumed and thrown away, so read expected answers before
          // calling this.
          return recv(s, &c, 1, 0) <= 0;
        },
        timeoutMs);
  }
  bool connected = false;
};

// Encodes into a buffer of the largest frame size, then cuts it to the length the encoder
// returned. A plain frame has no place for a sender, so the argument is ignored unless ext is set.
Bytes Frame(uint16_t type, const Bytes& payload, bool ext, int32_t sender) {
  Bytes out(wire::kMaxFrame);
  const size_t n =
      ext ? wire::EncodeExt(type, payload.data(), payload.size(), sender, 0, out.data(), out.size())
          : wire::Encode(type, payload.data(), payload.size(), out.data(), out.size());
  out.resize(n);
  return out;
}

// Includes the terminating zero: "hi" becomes three bytes.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }

// Exactly n bytes from a blocking socket within the time; fewer when it ran out.
Bytes ReadExactly(SOCKET s, size_t n, DWORD timeoutMs = 5000) {
  const std::string got = testwin::ReadSome(s, n, timeoutMs);
  return Bytes(got.begin(), got.end());
}

// Joins the two halves into one count of 100 ns steps, the unit of the time in an event record, so
// the two can be compared directly.
uint64_t NowFileTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

uint16_t Get16(const uint8_t* p) { return proto::Reader(p, 2).u16(); }
uint32_t Get32(const uint8_t* p) { return proto::Reader(p, 4).u32(); }

// ---- Fixture: the stand-in rollo loaded, the main window, both services stopped after ----

class Services : public ::testing::Test {
 protected:
  // If loading fails with a fatal assertion, gtest skips the test body but still runs TearDown.
  void SetUp() override { LoadRollo(); }
  void TearDown() override {
    // Both stops run whichever service the test started, so stopping one that never ran has to be
    // harmless. They come before the unload, so that no service is left running when the DLL goes.
    DS_StopPingServer();
    DS_StopEventServer();
    UnloadRollo();
  }

  void LoadRollo() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string dir(path);
    // Keeps the folder of the test program with its trailing separator: "C:\t\x.exe" becomes
    // "C:\t\". With no separator at all, npos + 1 wraps to 0 and the path becomes relative.
    dir.resize(dir.find_last_of("\\/") + 1);
    // The services are handed only a window, never this module, so it is enough for the DLL to be
    // loaded in the process. InputIsDroppedWhileRolloIsNotLoaded relies on that.
    rollo_ = LoadLibraryA((dir + "fake-rollo\\rollo.dll").c_str());
    ASSERT_NE(rollo_, nullptr) << "the stand-in rollo.dll is missing";
    // Going through void* avoids compiler warnings about casting between unlike function pointer
    // types.
    auto logFn = reinterpret_cast<FakeRolloLogFn>(
        reinterpret_cast<void*>(GetProcAddress(rollo_, "FakeRollo_Log")));
    ASSERT_NE(logFn, nullptr);
    // Belongs to the DLL, so use it only until UnloadRollo, which sets it to null. LoadRollo must
    // fetch it again after each load.
    log_ = logFn();
  }
  void UnloadRollo() {
    // Makes a second call do nothing, as when a test has unloaded the DLL itself and TearDown
    // follows.
    if (rollo_ == nullptr) return;
    // Connections handed over with events are no longer the service's to close. Their handles are
    // known only through the log, so they are closed before the log goes away.
    for (int i = 0; i < log_->eventCount; ++i) closesocket(log_->events[i].socket);
    FreeLibrary(rollo_);
    rollo_ = nullptr;
    log_ = nullptr;
  }

  // A fatal assertion in a helper leaves only the helper; the calling test runs on with the
  // failure recorded.
  void StartPing() { ASSERT_TRUE(StartWithRetry([&] { return DS_StartPingServer(main_.hwnd()); })); }
  void StartEvents() {
    ASSERT_TRUE(StartWithRetry([&] { return DS_StartEventServer(main_.hwnd()); }));
  }

  // Waits for at least count calls, so surplus ones do not make it time out. A test that needs an
  // exact number pumps a little longer and compares infoCount itself.
  bool WaitInfos(int count, DWORD timeoutMs = 5000) {
    return PumpUntil([&] { return log_->infoCount >= count; }, timeoutMs);
  }
  bool WaitEvents(int count, DWORD timeoutMs = 5000) {
    return PumpUntil([&] { return log_->eventCount >= count; }, timeoutMs);
  }

  MainWindow main_;
  HMODULE rollo_ = nullptr;
  FakeRolloLog* log_ = nullptr;
};

// ---- Ping service ----

using PingService = Services;

// The peer sends STATUS_NA, which is none of the three statuses the window answers, so a reply
// that merely echoed the ping's status would fail.
TEST_F(PingService, AnswersAPingWithOwnNumberAndStatus) {
  StartPing();
  UdpPeer peer;
  for (uint16_t status : {STATUS_ONLINE, STATUS_AWAY, STATUS_QUAKE2}) {
    SCOPED_TRACE(status);
    main_.status = status;
    peer.Send(testwin::PingDatagram(wire::kPingAsk, kPeerNumber, kOwnNumber, STATUS_NA));
    sockaddr_in from = {};
    Bytes reply;
    // The service needs the window's number and status, and the window can answer only while this
    // thread handles messages. Short 20 ms receives therefore alternate with pumping; one long
    // Receive would hold up the very reply it waits for.
    PumpUntil([&] { return !(reply = peer.Receive(20, &from)).empty(); }, 5000);
    wire::Ping p;
    ASSERT_TRUE(wire::DecodePing(reply.data(), reply.size(), &p));
    EXPECT_EQ(p.kind, wire::kPingReply);
    EXPECT_EQ(p.from, kOwnNumber);
    EXPECT_EQ(p.to, kPeerNumber);
    EXPECT_EQ(p.status, status);
    // The reply must leave from the service's own port, not from a temporary socket.
    EXPECT_EQ(ntohs(from.sin_port), wire::kPeerPort);
  }
  // Each ping is also reported as the pinging contact's presence (not as a reply).
  PumpUntil([&] { return log_->infoCount >= 3; }, 5000);
  ASSERT_EQ(log_->infoCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log_->infos[i].number, kPeerNumber);
    EXPECT_EQ(log_->infos[i].status, STATUS_NA);
    EXPECT_FALSE(log_->infos[i].reply);
  }
}

TEST_F(PingService, NoticesAndRepliesReachRolloOnTheStartingThread) {
  struct Case {
    uint16_t kind;
    uint16_t status;
    bool reply;
  } cases[] = {
      {wire::kPingOnline, STATUS_AWAY, false},
      {wire::kPingOffline, STATUS_OFFLINE, false},
      {wire::kPingReply, STATUS_QUAKE2, true},
  };
  StartPing();
  UdpPeer peer;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Senders are 55, 56 and 57 in turn, so each recorded call can be matched to the datagram that
    // caused it.
    peer.Send(testwin::PingDatagram(c.kind, kPeerNumber + n, kOwnNumber, c.status));
    // Fatal on purpose: without the entry, infos[n] below would hold no call.
    ASSERT_TRUE(WaitInfos(n + 1));
    const FakeInfoCall& call = log_->infos[n];
    EXPECT_EQ(call.number, kPeerNumber + n);
    EXPECT_EQ(call.address.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(call.status, c.status);
    EXPECT_EQ(call.reply, c.reply);
    EXPECT_EQ(call.thread, GetCurrentThreadId());
    ++n;
  }
}

// Our own datagrams come back to our own service, so DS_Ping's contents show in DU_Info: the
// status it carries, and for a ping the reply that answers it.
TEST_F(PingService, OwnDatagramsComeBackThroughTheService) {
  struct Case {
    uint16_t kind;
    // What the window answers when DS_Ping asks. It differs from the expected status for the
    // offline notice only: there the kind decides, and the window's STATUS_ONLINE must not get
    // into the datagram.
    uint16_t windowStatus;
    uint16_t status;
    bool reply;
  } cases[] = {
      {wire::kPingOnline, STATUS_AWAY, STATUS_AWAY, false},
      {wire::kPingOffline, STATUS_ONLINE, STATUS_OFFLINE, false},
      {wire::kPingAsk, STATUS_NA, STATUS_NA, true},
  };
  StartPing();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    main_.status = c.windowStatus;
    // The own number is both sender and addressee, since the service drops whatever is not
    // addressed to it.
    ASSERT_TRUE(DS_Ping(LoopbackAddr(), kOwnNumber, c.kind, 0, kOwnNumber));
    // A ping shows twice: as the pinging member's presence, then as the reply to it.
    const int expected = c.kind == wire::kPingAsk ? 2 : 1;
    ASSERT_TRUE(WaitInfos(n + expected));
    // The last entry of the case. For the ping n is 2 and expected is 2, so this is infos[3], the
    // reply, while infos[2] is the presence checked below.
    const FakeInfoCall& call = log_->infos[n + expected - 1];
    EXPECT_EQ(call.number, kOwnNumber);
    EXPECT_EQ(call.address.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(call.status, c.status);
    EXPECT_EQ(call.reply, c.reply);
    if (expected == 2) {
      EXPECT_FALSE(log_->infos[n].reply);
    }
    n += expected;
  }
  // Gives surplus calls time to arrive; the three cases must leave exactly 1 + 1 + 2 = 4 entries.
  Pump(200);
  EXPECT_EQ(log_->infoCount, n);
}

TEST_F(PingService, DropsDatagramsThatAreNotForUs) {
  // Each spoiled datagram starts as a valid notice to the own number and gets one defect, so
  // nothing else can be the reason it is dropped.
  Bytes wrongMagic = testwin::PingDatagram(wire::kPingOnline, kPeerNumber, kOwnNumber, STATUS_ONLINE);
  wrongMagic[1] = 'V';
  Bytes reservedSet = testwin::PingDatagram(wire::kPingOnline, kPeerNumber, kOwnNumber, STATUS_ONLINE);
  reservedSet[19] = 1;
  Bytes offlineNotOffline = testwin::PingDatagram(wire::kPingOnline, kPeerNumber, kOwnNumber, STATUS_ONLINE);
  offlineNotOffline[2] = static_cast<uint8_t>(wire::kPingOffline);  // 1010 saying 300
  Bytes unknownKind = testwin::PingDatagram(wire::kPingOnline, kPeerNumber, kOwnNumber, STATUS_ONLINE);
  // 1040 is 0x0410, so bytes 2 and 3 become 0x10 and 0x04, low byte first.
  unknownKind[2] = static_cast<uint8_t>(1040);
  unknownKind[3] = static_cast<uint8_t>(1040 >> 8);
  Bytes shortOne = testwin::PingDatagram(wire::kPingOnline, kPeerNumber, kOwnNumber, STATUS_ONLINE);
  // The size has to match exactly: one byte less or one byte more must both be refused.
  shortOne.pop_back();
  Bytes longOne = testwin::PingDatagram(wire::kPingOnline, kPeerNumber, kOwnNumber, STATUS_ONLINE);
  longOne.push_back(0);
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"notice for another member", testwin::PingDatagram(wire::kPingOnline, kPeerNumber, 78, STATUS_ONLINE)},
      {"reply for another member", testwin::PingDatagram(wire::kPingReply, kPeerNumber, 78, STATUS_ONLINE)},
      {"ping for another member", testwin::PingDatagram(wire::kPingAsk, kPeerNumber, 78, STATUS_ONLINE)},
      {"one byte short", shortOne},
      {"one byte long", longOne},
      {"wrong magic", wrongMagic},
      {"reserved bytes set", reservedSet},
      {"offline notice with another status", offlineNotOffline},
      {"unknown kind", unknownKind},
      {"a frame instead", Frame(1060, Text("hi"), true, kPeerNumber)},
  };
  StartPing();
  UdpPeer peer;
  for (const Case& c : cases) peer.Send(c.bytes);
  // A good notice behind them shows they were all looked at.
  peer.Send(testwin::PingDatagram(wire::kPingOnline, 99, kOwnNumber, STATUS_AWAY));
  // Sender 99 tells the good notice from the bad ones, which all carry kPeerNumber.
  ASSERT_TRUE(WaitInfos(1));
  Pump(200);
  ASSERT_EQ(log_->infoCount, 1);
  EXPECT_EQ(log_->infos[0].number, 99u);
  // The list includes a ping for member 78; answering it would show here even though nothing was
  // logged.
  EXPECT_TRUE(peer.Receive(100).empty()) << "nothing may be answered";
}

TEST_F(PingService, TakesNothingWhileTheOwnNumberIsUnknown) {
  StartPing();
  UdpPeer peer;
  for (uint32_t unknown : {0u, 0xFFFFFFFFu}) {
    main_.number = unknown;
    // Addressed to the very value the window answers, so a plain comparison of the two numbers
    // would accept it. The service has to recognise 0 and 0xFFFFFFFF as no number at all.
    peer.Send(testwin::PingDatagram(wire::kPingOnline, kPeerNumber, unknown, STATUS_ONLINE));
    peer.Send(testwin::PingDatagram(wire::kPingAsk, kPeerNumber, unknown, STATUS_ONLINE));
  }
  // Must come before the number is restored. Datagrams still waiting would otherwise be compared
  // with 77 and dropped for the wrong reason, proving nothing.
  Pump(300);
  main_.number = kOwnNumber;
  peer.Send(testwin::PingDatagram(wire::kPingOnline, 99, kOwnNumber, STATUS_AWAY));
  ASSERT_TRUE(WaitInfos(1));
  Pump(200);
  EXPECT_EQ(log_->infoCount, 1);
  EXPECT_EQ(log_->infos[0].number, 99u);
  EXPECT_TRUE(peer.Receive(100).empty());
}

TEST_F(PingService, StartsOnceStopsCleanlyAndStartsAgain) {
  UdpPeer peer;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    StartPing();
    EXPECT_TRUE(DS_StartPingServer(main_.hwnd()));  // a second start changes nothing
    // The DLL stays loaded through all rounds, so the count keeps growing and each round measures
    // from its own start.
    const int before = log_->infoCount;
    peer.Send(testwin::PingDatagram(wire::kPingOnline, kPeerNumber, kOwnNumber, STATUS_ONLINE));
    ASSERT_TRUE(WaitInfos(before + 1));
    // If the second start had set up another receiver, the notice could be reported twice; the
    // pause gives a duplicate time to appear.
    Pump(100);
    EXPECT_EQ(log_->infoCount, before + 1);
    DS_StopPingServer();
    // Stopping a stopped service must be harmless too.
    DS_StopPingServer();
    peer.Send(testwin::PingDatagram(wire::kPingOnline, kPeerNumber, kOwnNumber, STATUS_ONLINE));
    Pump(200);
    EXPECT_EQ(log_->infoCount, before + 1) << "stopped, yet a notice got through";
  }
}

TEST_F(PingService, RefusesABusyPortOrNoWindow) {
  {
    // The inner block ends the holder's life, and its destructor releases the port for the last
    // start of this test.
    UdpPeer holder;
    ASSERT_TRUE(StartWithRetry([&] { return holder.Bind(htonl(INADDR_ANY), wire::kPeerPort); }));
    EXPECT_FALSE(DS_StartPingServer(main_.hwnd()));
  }
  EXPECT_FALSE(DS_StartPingServer(nullptr));
  // Not null, yet not expected to be a window either: the handle itself has to be checked, not
  // just its being there.
  EXPECT_FALSE(DS_StartPingServer(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234))));
  StartPing();  // the port is free again
}

TEST_F(PingService, InputIsDroppedWhileRolloIsNotLoaded) {
  StartPing();
  UnloadRollo();
  UdpPeer peer;
  peer.Send(testwin::PingDatagram(wire::kPingOnline, kPeerNumber, kOwnNumber, STATUS_ONLINE));
  // Lets the service handle the notice while there is no DLL to pass it to. The empty log after
  // reloading then shows that it was dropped and not kept for later.
  Pump(300);
  LoadRollo();
  EXPECT_EQ(log_->infoCount, 0);
  peer.Send(testwin::PingDatagram(wire::kPingOnline, 99, kOwnNumber, STATUS_ONLINE));
  ASSERT_TRUE(WaitInfos(1));
  EXPECT_EQ(log_->infos[0].number, 99u);
}

// Without a running service the datagram leaves from a temporary socket and carries the
// status of nobody's main window.
TEST_F(PingService, SendsWithoutTheServiceToo) {
  // No service runs in this test, so the contact can hold the service's port itself and receive
  // what DS_Ping sends there.
  UdpPeer contact;
  ASSERT_TRUE(
      StartWithRetry([&] { return contact.Bind(htonl(INADDR_LOOPBACK), wire::kPeerPort); }));
  struct Case {
    uint16_t kind;
    uint16_t status;
  } cases[] = {
      {wire::kPingOnline, STATUS_ONLINE},
      {wire::kPingOffline, STATUS_OFFLINE},
      {wire::kPingAsk, STATUS_ONLINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(DS_Ping(LoopbackAddr(), kOwnNumber, c.kind, 0, kPeerNumber));
    const Bytes got = contact.Receive(5000);
    wire::Ping p;
    ASSERT_TRUE(wire::DecodePing(got.data(), got.size(), &p));
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.from, kOwnNumber);
    EXPECT_EQ(p.to, kPeerNumber);
    EXPECT_EQ(p.status, c.status);
  }
  // Kinds a caller may not send, and contacts without an address.
  in_addr none = {};
  EXPECT_FALSE(DS_Ping(LoopbackAddr(), kOwnNumber, wire::kPingReply, 0, kPeerNumber));
  EXPECT_FALSE(DS_Ping(LoopbackAddr(), kOwnNumber, 999, 0, kPeerNumber));
  EXPECT_FALSE(DS_Ping(none, kOwnNumber, wire::kPingAsk, 0, kPeerNumber));
  // The three refused calls must not have sent anything before returning false.
  EXPECT_TRUE(contact.Receive(200).empty());
}

// ---- Event service ----

using EventService = Services;

TEST_F(EventService, FirstFrameBecomesAnEventRecord) {
  Bytes offer(300);
  // Multiplying by 13 runs through all 256 byte values before repeating, zeros included, so a
  // payload treated as text would be cut short. At i = 20 the product 260 wraps to 4.
  for (size_t i = 0; i < offer.size(); ++i) offer[i] = static_cast<uint8_t>(i * 13);
  struct Case {
    const char* name;
    uint16_t type;
    Bytes payload;
    int32_t sender;
  } cases[] = {
      {"message", 1060, Text("hello"), static_cast<int32_t>(kOwnNumber)},
      {"file offer", 1120, offer, 10001},
      {"largest", 1115, Bytes(wire::kMaxExtPayload, 'x'), 4242},
      {"anonymous game information request", 1345, {}, 0},
  };
  StartEvents();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before connecting and again after the event arrived, so the record's time stamp must
    // lie between the two.
    const uint64_t before = NowFileTime();
    TcpPeer peer;
    ASSERT_TRUE(peer.connected);
    // The peer uses the library's own sender, so this covers both directions. An empty payload
    // goes as a null pointer with length 0, which must be accepted.
    ASSERT_TRUE(DS_WPacketE(peer.s, c.type, c.payload.empty() ? nullptr : c.payload.data(),
                            static_cast<int>(c.payload.size()), c.sender, 0));
    ASSERT_TRUE(WaitEvents(n + 1));
    const uint64_t after = NowFileTime();
    const FakeEventCall& call = log_->events[n++];
    // The record is a 16-byte header and the payload: type at 0, length at 2, sender at 4, time at
    // 8. "hello" with its terminator is 6 bytes, which makes 22.
    ASSERT_EQ(call.size, static_cast<int>(wire::kEventHeader + c.payload.size()));
    EXPECT_EQ(Get16(call.record), c.type);
    EXPECT_EQ(Get16(call.record + 2), c.payload.size());
    EXPECT_EQ(Get32(call.record + 4), static_cast<uint32_t>(c.sender));
    const uint64_t time =
        Get32(call.record + 8) | (static_cast<uint64_t>(Get32(call.record + 12)) << 32);
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
    EXPECT_EQ(Bytes(call.record + 16, call.record + call.size), c.payload);
    EXPECT_EQ(call.peer.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_FALSE(call.stored);
    EXPECT_EQ(call.thread, GetCurrentThreadId());
  }
}

// The chat library goes on talking on the connection that brought the event: what the peer
// sent after the first frame must still be there, and the connection must carry answers.
TEST_F(EventService, HandedOverConnectionKeepsTheRestOfTheStream) {
  StartEvents();
  const Bytes first = Frame(1115, Text("join me"), true, kPeerNumber);
  const Bytes second = Frame(1310, Text("more"), false, 0);
  const Bytes third = Frame(1315, Bytes(500, 'k'), false, 0);
  TcpPeer peer;
  ASSERT_TRUE(peer.connected);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(peer.Send(both));  // one write: the frames arrive together
  ASSERT_TRUE(WaitEvents(1));
  // Sent only after the hand-over, so a service still reading from the connection would steal
  // these bytes from its new owner.
  ASSERT_TRUE(peer.Send(third));
  const SOCKET handed = log_->events[0].socket;
  ASSERT_NE(handed, INVALID_SOCKET);

  Bytes rest = second;
  rest.insert(rest.end(), third.begin(), third.end());
  // Fails if the service read past the first frame, since those bytes would be missing from the
  // front here.
  EXPECT_EQ(ReadExactly(handed, rest.size()), rest);

  ASSERT_EQ(DS_Write(handed, "ack", 3, 1), 3);
  const Bytes answer = ReadExactly(peer.s, 3);
  EXPECT_EQ(std::string(answer.begin(), answer.end()), "ack");
  EXPECT_FALSE(peer.ClosedWithin(200)) << "the service closed a connection it handed over";
}

TEST_F(EventService, DropsConnectionsThatBringNoEvent) {
  Bytes oversized = Frame(1060, {}, true, kPeerNumber);
  // Only the length field is changed, to 3000 or 0x0BB8, low byte first. No payload follows, so
  // the service must refuse on the header alone instead of waiting for the rest.
  oversized[4] = static_cast<uint8_t>(3000);
  oversized[5] = static_cast<uint8_t>(3000 >> 8);
  const Bytes whole = Frame(1060, Text("cut short"), true, kPeerNumber);
  struct Case {
    const char* name;
    Bytes bytes;
    bool halfClose;  // the peer stops sending after these bytes
  } cases[] = {
      {"plain frame names no sender", Frame(1060, Text("hello"), false, 0), false},
      {"extended message with sender 0", Frame(1060, Text("hello"), true, 0), false},
      {"garbage", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}, false},
      {"frame too long for the buffer", oversized, false},
      {"unknown flag bits", Bytes{'K', 'V', 0x24, 0x04, 0, 0, 2, 0}, false},
      {"peer gives up inside the frame", Bytes(whole.begin(), whole.end() - 3), true},
  };
  StartEvents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPeer peer;
    ASSERT_TRUE(peer.connected);
    ASSERT_TRUE(peer.Send(c.bytes));
    // Ends only the sending direction. The peer can still receive, which ClosedWithin needs in
    // order to see the service close its end.
    if (c.halfClose) shutdown(peer.s, SD_SEND);
    EXPECT_TRUE(peer.ClosedWithin(5000));
  }
  TcpPeer good;
  ASSERT_TRUE(good.Send(Frame(1060, Text("hello"), true, kPeerNumber)));
  ASSERT_TRUE(WaitEvents(1));
  Pump(100);
  // The good frame came last, so a count of 1 also shows that none of the dropped connections
  // produced an event.
  EXPECT_EQ(log_->eventCount, 1);
  EXPECT_EQ(Get32(log_->events[0].record + 4), kPeerNumber);
}

TEST_F(EventService, SilentPeersNeitherHoldUpOthersNorStay) {
  StartEvents();
  // Held by pointer because TcpPeer closes its socket in the destructor: a vector of plain objects
  // would copy them as it grows and close sockets still in use.
  std::vector<std::unique_ptr<TcpPeer>> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<TcpPeer>());
  TcpPeer good;
  ASSERT_TRUE(good.Send(Frame(1060, Text("hello"), true, kPeerNumber)));
  // The limit is well below the 15 seconds allowed for the silent peers, so the good one cannot
  // just be waiting for them to be dropped.
  EXPECT_TRUE(WaitEvents(1, 3000));
  for (auto& p : silent) EXPECT_TRUE(p->ClosedWithin(15000));
}

// More silent connections than the service waits on: the rest queue until room is made, so
// a good peer behind them is still served, and a stop lets none of them linger.
TEST_F(EventService, AFloodOfSilentPeersIsOutlasted) {
  StartEvents();
  std::vector<std::unique_ptr<TcpPeer>> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(std::make_unique<TcpPeer>());
  TcpPeer good;
  // Holds even while the service has not accepted this connection, because the system queues it.
  ASSERT_TRUE(good.connected);
  ASSERT_TRUE(good.Send(Frame(1060, Text("hello"), true, kPeerNumber)));
  EXPECT_TRUE(WaitEvents(1, 15000));
  DS_StopEventServer();
  for (auto& p : silent) EXPECT_TRUE(p->ClosedWithin(2000));
}

TEST_F(EventService, StartsOnceStopsCleanlyAndStartsAgain) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    StartEvents();
    EXPECT_TRUE(DS_StartEventServer(main_.hwnd()));
    TcpPeer good;
    ASSERT_TRUE(good.Send(Frame(1060, Text("hello"), true, kPeerNumber)));
    ASSERT_TRUE(WaitEvents(round + 1));

    TcpPeer waiting;  // no frame yet when the service stops
    ASSERT_TRUE(waiting.connected);
    // Gives the service time to accept the silent connection, so the stop has to close one it is
    // already waiting on.
    Pump(200);
    DS_StopEventServer();
    DS_StopEventServer();
    EXPECT_TRUE(waiting.ClosedWithin(2000));
    TcpPeer late;
    EXPECT_FALSE(late.connected) << "the port is still open after a stop";
  }
}

TEST_F(EventService, ConnectionIsClosedWhileRolloIsNotLoaded) {
  StartEvents();
  UnloadRollo();
  TcpPeer peer;
  ASSERT_TRUE(peer.Send(Frame(1060, Text("hello"), true, kPeerNumber)));
  // With nobody to take the connection over, the service must close it; otherwise the peer would
  // wait for an answer that cannot come.
  EXPECT_TRUE(peer.ClosedWithin(3000));
  LoadRollo();
  EXPECT_EQ(log_->eventCount, 0);
}

}  // namespace
