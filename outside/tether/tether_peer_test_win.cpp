// Secured peer connections in-process over loopback: DS_ConnectPeer against our own event
// service, and peers played with the portable Noise core (a member with its own key, a
// stranger posing as one, a recorder replaying a session). A hidden window plays the main
// window, which hears MM_PEER_KEY_WANTED and MM_PEER_KEY_REFUSED.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/tether/peerwire.h"
#include "outside/tether/tether.h"
#include "proto/bytes.h"
#include "proto/mainmsg.h"
#include "proto/records.h"
#include "proto/wire.h"
#include "testing/win/fake_rollo_win.h"
#include "testing/win/msgwindow_win.h"
#include "testing/win/net_win.h"
#include "testing/win/wait_win.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testwin::PumpUntil;

constexpr uint32_t kOwn = 77;
constexpr uint32_t kMember = 2002;
constexpr UINT kConnected = WM_APP + 10;
constexpr UINT kSocket = WM_APP + 11;
constexpr DWORD kWait = 5000;

const testwin::Winsock kWinsock;

Bytes Frame(uint16_t type, const std::string& text, int32_t sender) {
  Bytes out(wire::kMaxFrame);
  out.resize(wire::EncodeExt(type, text.data(), text.size(), sender, 0, out.data(), out.size()));
  return out;
}

// A member's client played with the core: its own key pair, the IK handshake as initiator,
// and a record of every byte it sent.
struct MemberPeer {
  noise::KeyPair key;
  SOCKET s = INVALID_SOCKET;
  peerwire::Transport transport;
  noise::HandshakeState hs;
  Bytes sent;

  MemberPeer() { noise::Generate(&key); }
  ~MemberPeer() { closesocket(s); }

  bool Connect() {
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in a = testwin::Loopback(wire::kPeerPort);
    return connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
  }
  bool Send(const Bytes& b) {
    sent.insert(sent.end(), b.begin(), b.end());
    return send(s, reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), 0) ==
           static_cast<int>(b.size());
  }
  // Preamble and message 1 to a responder holding `responderKey`.
  bool Hello(uint32_t from, const uint8_t* responderKey) {
    Bytes hello(peerwire::kPreambleSize);
    peerwire::WritePreamble(peerwire::Header{from, kOwn}, hello.data());
    const Bytes prologue = peerwire::Prologue(hello.data());
    Bytes m1(peerwire::kMessage1Size);
    if (!Connect() || !hs.Initialize(noise::Pattern::kIK, true, prologue.data(), prologue.size(), key, responderKey) ||
        hs.WriteMessage(nullptr, 0, m1.data(), m1.size()) != m1.size())
      return false;
    peerwire::AppendRecord(&hello, m1.data(), m1.size());
    return Send(hello);
  }
  // Message 2 within the time, running this thread's messages meanwhile.
  bool Finish() {
    std::string got;
    if (!PumpUntil([&] {
          if (testwin::Readable(s, 0)) got += testwin::ReadSome(s, 2 + peerwire::kMessage2Size - got.size(), 100);
          return got.size() >= 2 + peerwire::kMessage2Size;
        }, kWait))
      return false;
    uint8_t none[1];
    noise::CipherState send, receive;
    if (hs.ReadMessage(reinterpret_cast<const uint8_t*>(got.data()) + 2, peerwire::kMessage2Size, none, 0) != 0 ||
        !hs.Split(&send, &receive))
      return false;
    transport = peerwire::Transport(std::move(send), std::move(receive));
    return true;
  }
  bool SendSealed(const Bytes& plain) {
    Bytes records;
    return transport.Seal(plain.data(), plain.size(), &records) && Send(records);
  }
  bool ClosedWithin(DWORD timeoutMs) {
    return PumpUntil([&] {
      if (!testwin::Readable(s, 0)) return false;
      char c[256];
      return recv(s, c, sizeof(c), 0) <= 0;
    }, timeoutMs);
  }
};

class PeerSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    main_.answer = [](UINT msg, WPARAM, LPARAM, LRESULT* out) {
      if (msg == MM_GETMEMBERNUMBER) *out = kOwn;
      else if (msg == MM_GETSTATUS) *out = STATUS_ONLINE;
      else return false;
      return true;
    };
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string dir(path);
    dir.resize(dir.find_last_of("\\/") + 1);
    rollo_ = LoadLibraryA((dir + "fake-rollo\\rollo.dll").c_str());
    ASSERT_NE(rollo_, nullptr);
    log_ = reinterpret_cast<FakeRolloLogFn>(reinterpret_cast<void*>(GetProcAddress(rollo_, "FakeRollo_Log")))();
    ASSERT_TRUE(DS_NewPeerKey(main_.hwnd(), kOwn, ownKey_));
    ASSERT_TRUE(testwin::WaitUntil([&] { return DS_StartEventServer(main_.hwnd()); }, 20000));
  }
  void TearDown() override {
    DS_StopEventServer();
    DS_ForgetPeers();
    for (int i = 0; i < log_->eventCount; ++i) DS_Close(log_->events[i].socket);
    FreeLibrary(rollo_);
  }
  bool WaitEvents(int n) { return PumpUntil([&] { return log_->eventCount >= n; }, kWait); }
  // The main window heard msg about `number` (from index `from` on).
  bool Heard(UINT msg, uint32_t number, size_t from = 0) {
    return PumpUntil([&] {
      for (size_t i = from; i < main_.got.size(); ++i)
        if (main_.got[i].msg == msg && main_.got[i].wParam == number) return true;
      return false;
    }, kWait);
  }
  SOCKET ConnectPeer(uint32_t to, WPARAM* code) {
    DS_ConnectPeer(main_.hwnd(), kConnected, kSocket, "127.0.0.1", wire::kPeerPort, to);
    const testwin::Posted* p = main_.WaitFor(kConnected, DS_CONNECT_TIMEOUT_MS + DS_PEER_KEY_WAIT_MS);
    if (p == nullptr) return INVALID_SOCKET;
    *code = p->wParam;
    return p->wParam == DS_CONNECTED ? static_cast<SOCKET>(p->lParam) : INVALID_SOCKET;
  }
  // DS_ConnectPeer to ourselves asks the main window for our key and connects, secured, once
  // the key is vouched.
  void ExpectSecuredOnceVouched() {
    const size_t before = main_.got.size();
    DS_ConnectPeer(main_.hwnd(), kConnected, kSocket, "127.0.0.1", wire::kPeerPort, kOwn);
    ASSERT_TRUE(Heard(MM_PEER_KEY_WANTED, kOwn, before));
    EXPECT_FALSE(main_.Heard(kConnected));
    DS_VouchPeer(kOwn, ownKey_);
    const testwin::Posted* p = main_.WaitFor(kConnected, kWait);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->wParam, DS_CONNECTED);
    EXPECT_TRUE(DS_PeerSecured(static_cast<SOCKET>(p->lParam)));
    DS_Close(static_cast<SOCKET>(p->lParam));
  }
  std::string Event(int i) {
    const FakeEventCall& e = log_->events[i];
    return std::string(reinterpret_cast<const char*>(e.record) + wire::kEventHeader,
                       static_cast<size_t>(e.size) - wire::kEventHeader);
  }

  testwin::MessageWindow main_;
  HMODULE rollo_ = nullptr;
  FakeRolloLog* log_ = nullptr;
  uint8_t ownKey_[DS_PEER_KEY_SIZE] = {};
};

TEST_F(PeerSessions, ConnectPeerCarriesFramesBothWaysSecured) {
  DS_VouchPeer(kOwn, ownKey_);  // we are both ends here
  WPARAM code = 0;
  const SOCKET s = ConnectPeer(kOwn, &code);
  ASSERT_EQ(code, DS_CONNECTED);
  EXPECT_TRUE(DS_PeerSecured(s));
  ASSERT_TRUE(DS_WPacketE(s, 1060, "hello", 5, kOwn, 0));
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(Event(0), "hello");
  const SOCKET handed = log_->events[0].socket;
  EXPECT_TRUE(DS_PeerSecured(handed));
  ASSERT_EQ(DS_Write(handed, "ack", 3, 0), 3);
  ASSERT_NE(main_.WaitForEvent(kSocket, s, FD_READ, kWait), nullptr);
  char got[8] = {};
  EXPECT_EQ(DS_Recv(s, got, sizeof(got)), 3);
  EXPECT_STREQ(got, "ack");

  // A file's worth of 2 KiB writes comes through whole and in order, read in pieces of
  // other sizes than the records.
  std::string sent;
  for (int i = 0; sent.size() < 60000; ++i) {  // within the socket buffers: one thread writes, then reads
    const std::string piece(2040, static_cast<char>('a' + i % 26));
    ASSERT_EQ(DS_Write(handed, piece.data(), static_cast<int>(piece.size()), 0), static_cast<int>(piece.size()));
    sent += piece;
  }
  std::string received;
  ASSERT_TRUE(PumpUntil([&] {
    char buf[1500];
    int n;
    while ((n = DS_Recv(s, buf, sizeof(buf))) > 0) received.append(buf, static_cast<size_t>(n));
    return received.size() >= sent.size();
  }, kWait));
  EXPECT_TRUE(received == sent);
  DS_Close(s);
}

TEST_F(PeerSessions, ConnectPeerWaitsForTheServersWord) { ExpectSecuredOnceVouched(); }

// The peer could not prove the key we had (it signed in again): the server is asked once more
// and the connection tried again under its newer word.
TEST_F(PeerSessions, ConnectPeerRetriesOnceUnderTheServersNewerWord) {
  noise::KeyPair stale;
  noise::Generate(&stale);
  DS_VouchPeer(kOwn, stale.pub);
  ExpectSecuredOnceVouched();
}

TEST_F(PeerSessions, LateVouchReleasesAHeldConnection) {
  MemberPeer peer;
  ASSERT_TRUE(peer.Hello(kMember, ownKey_));
  ASSERT_TRUE(Heard(MM_PEER_KEY_WANTED, kMember));
  DS_VouchPeer(kMember, peer.key.pub);
  ASSERT_TRUE(peer.Finish());
  ASSERT_TRUE(peer.SendSealed(Frame(1060, "held, then let in", kMember)));
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(Event(0), "held, then let in");
  EXPECT_TRUE(DS_PeerSecured(log_->events[0].socket));
}

TEST_F(PeerSessions, AStrangerPosingAsAMemberIsRefused) {
  noise::KeyPair member;
  noise::Generate(&member);
  DS_VouchPeer(kMember, member.pub);
  MemberPeer stranger;  // its own key, claiming the member's number
  ASSERT_TRUE(stranger.Hello(kMember, ownKey_));
  // Maybe the member signed in again: the server is asked before anyone is refused.
  ASSERT_TRUE(Heard(MM_PEER_KEY_WANTED, kMember));
  DS_VouchPeer(kMember, member.pub);
  EXPECT_TRUE(Heard(MM_PEER_KEY_REFUSED, kMember));
  EXPECT_TRUE(stranger.ClosedWithin(kWait));
  EXPECT_EQ(log_->eventCount, 0);
}

TEST_F(PeerSessions, AFrameNamingAnotherMemberThanTheKeyIsRefused) {
  MemberPeer peer;
  DS_VouchPeer(kMember, peer.key.pub);
  ASSERT_TRUE(peer.Hello(kMember, ownKey_));
  ASSERT_TRUE(peer.Finish());
  ASSERT_TRUE(peer.SendSealed(Frame(1060, "from someone else", kMember + 1)));
  EXPECT_TRUE(peer.ClosedWithin(kWait));
  EXPECT_EQ(log_->eventCount, 0);
}

// A friend's game information is asked for without naming the asker, as it always was: in a
// session the key says who asks.
TEST_F(PeerSessions, AGameInformationRequestNamingNobodyIsTakenInASession) {
  MemberPeer peer;
  DS_VouchPeer(kMember, peer.key.pub);
  ASSERT_TRUE(peer.Hello(kMember, ownKey_));
  ASSERT_TRUE(peer.Finish());
  ASSERT_TRUE(peer.SendSealed(Frame(PK_GAME_INFO_REQUEST, "", 0)));
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(log_->eventCount, 1);
}

TEST_F(PeerSessions, PlainConnectionsGoOnOnlyForMembersWithoutAKey) {
  noise::KeyPair member;
  noise::Generate(&member);
  DS_VouchPeer(kMember, member.pub);
  DS_VouchPeer(kMember + 1, nullptr);  // an older client
  struct Case {
    const char* what;
    int32_t sender;
    bool taken;
  } cases[] = {{"vouched a key: no downgrade", static_cast<int32_t>(kMember), false},
               {"vouched no key", static_cast<int32_t>(kMember + 1), true}};
  int events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemberPeer plain;
    ASSERT_TRUE(plain.Connect());
    ASSERT_TRUE(plain.Send(Frame(1060, c.what, c.sender)));
    if (c.taken) {
      ASSERT_TRUE(WaitEvents(++events));
      EXPECT_EQ(Event(events - 1), c.what);
      EXPECT_FALSE(DS_PeerSecured(log_->events[events - 1].socket));
    } else {
      EXPECT_TRUE(plain.ClosedWithin(kWait));
      EXPECT_EQ(log_->eventCount, events);
    }
  }
}

TEST_F(PeerSessions, ARecordedSessionReplayedByteForByteIsRefused) {
  MemberPeer peer;
  DS_VouchPeer(kMember, peer.key.pub);
  ASSERT_TRUE(peer.Hello(kMember, ownKey_));
  ASSERT_TRUE(peer.Finish());
  ASSERT_TRUE(peer.SendSealed(Frame(1060, "pay 10 to Bravo", kMember)));
  ASSERT_TRUE(WaitEvents(1));

  MemberPeer replay;
  ASSERT_TRUE(replay.Connect());
  ASSERT_TRUE(replay.Send(peer.sent));
  EXPECT_TRUE(replay.ClosedWithin(kWait));
  EXPECT_EQ(log_->eventCount, 1);
}

// ---- Presence datagrams ----

Bytes Sealed(const noise::KeyPair& sender, const uint8_t* to, uint64_t counter, const Bytes& ping) {
  Bytes out(peerwire::kDatagramSize);
  peerwire::SealDatagram(peerwire::Header{kMember, kOwn}, sender, to, counter, ping.data(), out.data());
  return out;
}

class PeerPings : public PeerSessions {
 protected:
  void SetUp() override {
    PeerSessions::SetUp();
    ASSERT_TRUE(testwin::WaitUntil([&] { return DS_StartPingServer(main_.hwnd()); }, 20000));
    udp_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const sockaddr_in a = testwin::Loopback(0);
    ASSERT_EQ(bind(udp_, reinterpret_cast<const sockaddr*>(&a), sizeof(a)), 0);
    noise::Generate(&member_);
  }
  void TearDown() override {
    closesocket(udp_);
    DS_StopPingServer();
    PeerSessions::TearDown();
  }
  void Send(const Bytes& b) {
    const sockaddr_in to = testwin::Loopback(wire::kPeerPort);
    sendto(udp_, reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), 0,
           reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }
  // Sends `b` and then a datagram that must be taken: on loopback they arrive in order, so
  // when the second is in, the first was taken or dropped.
  int TakenBefore(const Bytes& b, uint64_t freshCounter) {
    const int before = log_->infoCount;
    Send(b);
    Send(Sealed(member_, ownKey_, freshCounter, testwin::PingDatagram(wire::kPingOnline, kMember, kOwn, 401)));
    EXPECT_TRUE(PumpUntil([&] {
      return log_->infoCount > before && log_->infos[log_->infoCount - 1].status == 401;
    }, kWait));
    return log_->infoCount - before - 1;
  }

  SOCKET udp_ = INVALID_SOCKET;
  noise::KeyPair member_;
};

TEST_F(PeerPings, ASealedPingIsTakenOnceAndAnsweredSealed) {
  DS_VouchPeer(kMember, member_.pub);
  const Bytes ping = Sealed(member_, ownKey_, 1, testwin::PingDatagram(wire::kPingAsk, kMember, kOwn, STATUS_ONLINE));
  ASSERT_EQ(TakenBefore(ping, 2), 1);
  EXPECT_EQ(log_->infos[log_->infoCount - 2].number, kMember);
  const std::string reply = testwin::ReadSome(udp_, peerwire::kDatagramSize, kWait);
  ASSERT_EQ(reply.size(), peerwire::kDatagramSize);
  peerwire::Datagram d;
  ASSERT_TRUE(peerwire::ReadDatagram(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), &d));
  uint64_t counter = 0;
  uint8_t plain[peerwire::kPingPlain];
  ASSERT_TRUE(peerwire::OpenDatagram(d, member_, ownKey_, &counter, plain));
  wire::Ping answer;
  ASSERT_TRUE(wire::DecodePing(plain, sizeof(plain), &answer));
  EXPECT_EQ(answer.kind, wire::kPingReply);
  EXPECT_EQ(answer.from, kOwn);

  EXPECT_EQ(TakenBefore(ping, 3), 0) << "the same datagram again";
}

TEST_F(PeerPings, DatagramsOutsideTheRulesAreDropped) {
  DS_VouchPeer(kMember, member_.pub);
  noise::KeyPair stranger;
  noise::Generate(&stranger);
  const Bytes plain = testwin::PingDatagram(wire::kPingOnline, kMember, kOwn, STATUS_AWAY);
  EXPECT_EQ(TakenBefore(Sealed(stranger, ownKey_, 1, plain), 2), 0) << "a key not vouched";
  EXPECT_EQ(TakenBefore(plain, 3), 0) << "in clear from a member with a key";
  Bytes cut = Sealed(member_, ownKey_, 4, plain);
  cut.pop_back();
  EXPECT_EQ(TakenBefore(cut, 5), 0) << "cut short";
  const size_t before = main_.got.size();
  Send(testwin::PingDatagram(wire::kPingOnline, kMember + 5, kOwn, STATUS_AWAY));
  EXPECT_TRUE(Heard(MM_PEER_KEY_WANTED, kMember + 5, before)) << "in clear from a member not known yet";
}

// A ping to a member the server has said nothing about goes out sealed once it has, not in
// clear and not lost: a member that signs in again announces itself to contacts it must first
// ask about.
TEST_F(PeerPings, DsPingWaitsForTheServersWordThenSeals) {
  const size_t before = main_.got.size();
  in_addr loopback;
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_TRUE(DS_Ping(loopback, kOwn, wire::kPingOnline, 0, kOwn));
  EXPECT_TRUE(Heard(MM_PEER_KEY_WANTED, kOwn, before));
  EXPECT_EQ(log_->infoCount, 0) << "nothing went out in clear";
  DS_VouchPeer(kOwn, ownKey_);  // we hear ourselves here
  ASSERT_TRUE(PumpUntil([&] { return log_->infoCount == 1; }, kWait));
  EXPECT_EQ(log_->infos[0].number, kOwn);
}

// A member that signed in again seals under a key we do not know yet: its datagram waits for
// the server's word and is taken once that vouches the new key, once.
TEST_F(PeerPings, APingUnderANewerKeyIsTakenOnceTheServerVouchesIt) {
  DS_VouchPeer(kMember, member_.pub);
  noise::KeyPair newer;
  noise::Generate(&newer);
  const size_t before = main_.got.size();
  Send(Sealed(newer, ownKey_, 1, testwin::PingDatagram(wire::kPingOnline, kMember, kOwn, 402)));
  ASSERT_TRUE(Heard(MM_PEER_KEY_WANTED, kMember, before));
  EXPECT_EQ(log_->infoCount, 0);
  DS_VouchPeer(kMember, newer.pub);
  ASSERT_TRUE(PumpUntil([&] { return log_->infoCount == 1; }, kWait));
  EXPECT_EQ(log_->infos[0].status, 402);
  member_ = newer;
  EXPECT_EQ(TakenBefore(Sealed(newer, ownKey_, 1, testwin::PingDatagram(wire::kPingOnline, kMember, kOwn, 402)), 2), 0)
      << "the same counter again";
}

}  // namespace
