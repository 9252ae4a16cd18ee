// CConnection over real loopback sockets: packets taken out of the stream whatever the
// segmenting, Close forgetting the old stream, notifications routed by Reattach.
#include <gtest/gtest.h>

#include "common/connection_win.h"
#include "common/peer_win.h"
#include "outside/tether/tether.h"
#include "proto/wire.h"
#include "testing/win/msgwindow_win.h"
#include "testing/win/net_win.h"
#include "testing/win/wait_win.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr UINT kConnectMsg = 1032;
constexpr UINT kSocketMsg = 1074;
constexpr UINT kOtherSocketMsg = 1075;

using testwin::PumpUntil;
using Window = testwin::MessageWindow;

const testwin::Winsock kWinsock;

// A peer connected to a socket that the connection under test takes over.
struct Peer {
  testwin::Pair pair;
  SOCKET ours = pair.ReleaseOurs();  // handed to the connection, which closes it
  SOCKET& peer = pair.peer;

  // Sends bytes and waits until the other end holds all `expectWaiting` of them, so a
  // following Receive sees them in one read.
  void Send(const std::string& bytes, u_long expectWaiting) {
    ASSERT_EQ(send(peer, bytes.data(), static_cast<int>(bytes.size()), 0),
              static_cast<int>(bytes.size()));
    u_long waiting = 0;
    ASSERT_TRUE(PumpUntil(
        [&] { return ioctlsocket(ours, FIONREAD, &waiting) == 0 && waiting >= expectWaiting; },
        5000));
  }
};

std::string Frame(unsigned short type, const std::string& payload) {
  return testwin::FrameText(type, payload);
}
std::string Frame(unsigned short type, size_t length, char fill) {
  return Frame(type, std::string(length, fill));
}

// A connection that owns the peer's other end, non-blocking as its owners have it.
struct Attached {
  Window window;
  Peer link;
  CConnection conn{nullptr, kConnectMsg, kSocketMsg};
  Attached() {
    conn.SetSocket(link.ours);
    conn.Reattach(window.hwnd(), 0, 0);
  }
};

void ExpectPacket(CConnection& conn, unsigned short type, size_t length, char fill) {
  PACKET_DATA p;
  ASSERT_TRUE(conn.Receive(&p)) << "expected packet " << type;
  EXPECT_EQ(p.type, type);
  ASSERT_EQ(p.length, length);
  for (size_t i = 0; i < length; ++i) ASSERT_EQ(p.payload[i], static_cast<uint8_t>(fill)) << i;
}

// ---- Taking packets out of the stream ----

TEST(ConnectionReceive, TwoPacketsInOneReadComeOutOneByOne) {
  Attached a;
  const std::string both = Frame(1070, 0, 0) + Frame(1080, 30, 'm');
  a.link.Send(both, static_cast<u_long>(both.size()));
  ExpectPacket(a.conn, 1070, 0, 0);
  // The second comes from the buffer alone; the socket has nothing more.
  ExpectPacket(a.conn, 1080, 30, 'm');
  PACKET_DATA p;
  EXPECT_FALSE(a.conn.Receive(&p));
  EXPECT_EQ(a.conn.Buffered(), 0);
}

TEST(ConnectionReceive, PacketSplitOverTwoSends) {
  Attached a;
  const std::string frame = Frame(1050, 8, 'i');
  a.link.Send(frame.substr(0, 5), 5);
  PACKET_DATA p;
  EXPECT_FALSE(a.conn.Receive(&p));
  EXPECT_EQ(a.conn.Buffered(), 5);
  a.link.Send(frame.substr(5), static_cast<u_long>(frame.size() - 5));
  ExpectPacket(a.conn, 1050, 8, 'i');
}

TEST(ConnectionReceive, MoreWaitingThanTheBufferHolds) {
  // A full buffer (a largest frame, or three frames that overflow it) is read no further
  // than its 2048 bytes; every packet still comes out whole and in order.
  struct Case {
    const char* name;
    std::vector<size_t> lengths;
  };
  const Case cases[] = {
      {"one largest frame", {wire::kMaxPayload}},
      {"largest frame then a small one", {wire::kMaxPayload, 3}},
      {"three that overflow the buffer", {1016, 1016, 1016}},
      {"small, largest, small", {1, wire::kMaxPayload, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attached a;
    std::string stream;
    for (size_t i = 0; i < c.lengths.size(); ++i)
      stream += Frame(static_cast<unsigned short>(1300 + i), c.lengths[i], static_cast<char>('a' + i));
    a.link.Send(stream, static_cast<u_long>(stream.size()));
    for (size_t i = 0; i < c.lengths.size(); ++i)
      ExpectPacket(a.conn, static_cast<unsigned short>(1300 + i), c.lengths[i],
                   static_cast<char>('a' + i));
    PACKET_DATA p;
    EXPECT_FALSE(a.conn.Receive(&p));
  }
}

TEST(ConnectionReceive, GarbageIsDroppedAndTheStreamGoesOn) {
  Attached a;
  a.link.Send(std::string(300, 'G'), 300);
  PACKET_DATA p;
  EXPECT_FALSE(a.conn.Receive(&p));
  EXPECT_EQ(a.conn.Buffered(), 0);
  a.link.Send(Frame(1020, 0, 0), 8);
  ExpectPacket(a.conn, 1020, 0, 0);
}

TEST(ConnectionReceive, WithoutSocketOnlyTheBufferIsLookedAt) {
  CConnection conn(nullptr, kConnectMsg, kSocketMsg);
  PACKET_DATA p;
  EXPECT_FALSE(conn.Receive(&p));
  EXPECT_EQ(conn.Buffered(), 0);
}

// ---- Sending ----

TEST(ConnectionSend, PeerReadsTheFrame) {
  Attached a;
  const uint32_t build = 146;
  ASSERT_TRUE(a.conn.Send(1065, &build, 4));
  ASSERT_TRUE(a.conn.Send(1055, nullptr, 0));
  char buf[64];
  std::string got;
  ASSERT_TRUE(PumpUntil(
      [&] {
        u_long n = 0;
        if (ioctlsocket(a.link.peer, FIONREAD, &n) == 0 && n > 0) {
          const int r = recv(a.link.peer, buf, sizeof(buf), 0);
          if (r > 0) got.append(buf, static_cast<size_t>(r));
        }
        return got.size() >= 20;
      },
      5000));
  EXPECT_EQ(got, Frame(1065, std::string(reinterpret_cast<const char*>(&build), 4)) +
                     Frame(1055, 0, 0));

  CConnection none(nullptr, kConnectMsg, kSocketMsg);
  EXPECT_FALSE(none.Send(1055, nullptr, 0));
}

// ---- Reading ahead and queueing ----

// Reads what the peer's end holds until `want` bytes have come.
std::string ReadAtPeer(SOCKET peer, size_t want) {
  std::string got;
  char buf[8192];
  PumpUntil(
      [&] {
        u_long n = 0;
        while (ioctlsocket(peer, FIONREAD, &n) == 0 && n > 0) {
          const int r = recv(peer, buf, sizeof(buf), 0);
          if (r <= 0) break;
          got.append(buf, static_cast<size_t>(r));
        }
        return got.size() >= want;
      },
      10000);
  return got;
}

TEST(ConnectionReadAhead, ManyFramesComeOutWholeAndInOrder) {
  // More than one read's worth, a frame cut at every read boundary, small frames among large.
  Attached a;
  a.conn.SetReadAhead(5000);
  std::string stream;
  std::vector<size_t> lengths;
  for (size_t i = 0; i < 40; ++i) lengths.push_back(i % 3 == 0 ? 0 : (i % 3 == 1 ? wire::kMaxPayload : 17 + i));
  for (size_t i = 0; i < lengths.size(); ++i)
    stream += Frame(static_cast<unsigned short>(1300 + i), lengths[i], static_cast<char>('a' + i % 26));
  a.link.Send(stream, static_cast<u_long>(stream.size()));
  for (size_t i = 0; i < lengths.size(); ++i)
    ExpectPacket(a.conn, static_cast<unsigned short>(1300 + i), lengths[i], static_cast<char>('a' + i % 26));
  PACKET_DATA p;
  EXPECT_FALSE(a.conn.Receive(&p));
  EXPECT_EQ(a.conn.Buffered(), 0);
}

TEST(ConnectionReadAhead, CloseForgetsWhatWasReadAhead) {
  Window window;
  CConnection conn(nullptr, kConnectMsg, kSocketMsg);
  conn.SetReadAhead(64 * 1024);
  {
    Peer first;
    conn.SetSocket(first.ours);
    conn.Reattach(window.hwnd(), 0, 0);
    const std::string two = Frame(1080, 4, 'x') + Frame(1081, 4, 'y');
    first.Send(two, static_cast<u_long>(two.size()));
    ExpectPacket(conn, 1080, 4, 'x');  // the second is held, read ahead
    conn.Close();
  }
  Peer second;
  conn.SetSocket(second.ours);
  conn.Reattach(window.hwnd(), 0, 0);
  second.Send(Frame(1070, 6, 'g'), 14);
  ExpectPacket(conn, 1070, 6, 'g');
}

TEST(ConnectionQueue, QueuedAndSentPacketsLeaveInTheirOrder) {
  Attached a;
  ASSERT_TRUE(a.conn.Queue(1300, "ab", 2));
  ASSERT_TRUE(a.conn.Queue(1301, nullptr, 0));
  EXPECT_EQ(a.conn.Pending(), 18u);
  // A packet sent while others wait goes after them.
  ASSERT_TRUE(a.conn.Send(1302, "c", 1));
  EXPECT_EQ(a.conn.Pending(), 0u);
  ASSERT_TRUE(a.conn.Queue(1303, "d", 1));
  ASSERT_TRUE(a.conn.Flush());
  EXPECT_EQ(a.conn.Pending(), 0u);
  const std::string want = Frame(1300, "ab") + Frame(1301, "") + Frame(1302, "c") + Frame(1303, "d");
  EXPECT_EQ(ReadAtPeer(a.link.peer, want.size()), want);

  CConnection none(nullptr, kConnectMsg, kSocketMsg);
  EXPECT_FALSE(none.Queue(1300, nullptr, 0));
  EXPECT_FALSE(a.conn.Queue(1300, nullptr, static_cast<int>(wire::kMaxPayload) + 1));
}

TEST(ConnectionQueue, AFullSocketKeepsTheRestForLater) {
  // The peer reads nothing at first: Flush takes what fits without waiting, keeps the rest,
  // and later Flushes deliver every byte once, in order.
  Attached a;
  std::string want;
  for (int i = 0; i < 4000; ++i) {
    const std::string payload(wire::kMaxPayload, static_cast<char>('A' + i % 50));
    ASSERT_TRUE(a.conn.Queue(static_cast<unsigned short>(1300 + i % 7), payload.data(), static_cast<int>(payload.size())));
    want += Frame(static_cast<unsigned short>(1300 + i % 7), payload);
    ASSERT_TRUE(a.conn.Flush());
  }
  ASSERT_GT(a.conn.Pending(), 0u) << "8 MB should not fit the socket's buffers";
  std::string got;
  char buf[65536];
  ASSERT_TRUE(PumpUntil(
      [&] {
        u_long n = 0;
        while (ioctlsocket(a.link.peer, FIONREAD, &n) == 0 && n > 0) {
          const int r = recv(a.link.peer, buf, sizeof(buf), 0);
          if (r <= 0) break;
          got.append(buf, static_cast<size_t>(r));
        }
        EXPECT_TRUE(a.conn.Flush());
        return got.size() >= want.size();
      },
      30000));
  EXPECT_EQ(a.conn.Pending(), 0u);
  EXPECT_TRUE(got == want) << "the stream arrived changed";
}

// A peer that stops reading: with a limit, what waits for it stays bounded, and once it reads
// again the queue takes packets anew.
TEST(ConnectionQueue, ALimitBoundsWhatWaitsForAPeerThatDoesNotRead) {
  Attached a;
  const size_t limit = 64 * 1024;
  a.conn.SetQueueLimit(limit);
  const std::string payload(wire::kMaxPayload, 'q');
  int queued = 0;
  while (queued < 100000 && a.conn.Queue(1300, payload.data(), static_cast<int>(payload.size()))) {
    ++queued;
    ASSERT_TRUE(a.conn.Flush());
  }
  EXPECT_LT(queued, 100000) << "the queue never refused";
  EXPECT_LE(a.conn.Pending(), limit);
  EXPECT_GT(a.conn.Pending(), limit - wire::kMaxFrame);
  char buf[65536];
  ASSERT_TRUE(PumpUntil(
      [&] {
        u_long n = 0;
        while (ioctlsocket(a.link.peer, FIONREAD, &n) == 0 && n > 0 && recv(a.link.peer, buf, sizeof buf, 0) > 0) {
        }
        EXPECT_TRUE(a.conn.Flush());
        return a.conn.Pending() == 0;
      },
      30000));
  EXPECT_TRUE(a.conn.Queue(1300, payload.data(), static_cast<int>(payload.size())));
}

// ---- Closing ----

TEST(ConnectionClose, ClosesOnceAndForgetsTheOldStream) {
  Window window;
  CConnection conn(window.hwnd(), kConnectMsg, kSocketMsg);

  // First connection breaks in the middle of a packet.
  {
    Peer first;
    conn.SetSocket(first.ours);
    conn.Reattach(nullptr, 0, 0);
    first.Send(Frame(1080, 40, 'x').substr(0, 20), 20);
    PACKET_DATA p;
    EXPECT_FALSE(conn.Receive(&p));
    EXPECT_EQ(conn.Buffered(), 20);
  }
  conn.Close();
  EXPECT_EQ(conn.GetSocket(), 0u);
  EXPECT_EQ(conn.Buffered(), 0);

  // A socket opened now may reuse the old handle value; a second Close must not touch it.
  Peer second;
  conn.Close();
  int type = 0;
  int len = sizeof(type);
  EXPECT_EQ(getsockopt(second.ours, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len), 0)
      << "the second Close closed a socket it no longer owned";

  // The next connection's first packet parses from its own first byte.
  conn.SetSocket(second.ours);
  conn.Reattach(nullptr, 0, 0);
  second.Send(Frame(1070, 6, 'g'), 14);
  ExpectPacket(conn, 1070, 6, 'g');
}

TEST(ConnectionClose, DestructorClosesTheSocket) {
  Peer link;
  {
    CConnection conn(nullptr, kConnectMsg, kSocketMsg);
    conn.SetSocket(link.ours);
  }
  // The peer sees the end of the stream.
  char c;
  fd_set r;
  FD_ZERO(&r);
  FD_SET(link.peer, &r);
  timeval tv = {5, 0};
  ASSERT_EQ(select(0, &r, nullptr, nullptr, &tv), 1);
  EXPECT_EQ(recv(link.peer, &c, 1, 0), 0);
}

// ---- Connecting and notifications ----

TEST(ConnectionConnect, UsesTheWindowHeldAtTheTimeOfTheCall) {
  // Created before its window exists, as the client's session is.
  CConnection conn(nullptr, kConnectMsg, kSocketMsg);
  Window window;
  conn.SetWindow(window.hwnd());
  testwin::Listener server;
  conn.Connect("127.0.0.1", server.port());
  SOCKET peer = server.Accept();
  ASSERT_TRUE(PumpUntil([&] { return window.Heard(kConnectMsg); }, 10000));
  EXPECT_EQ(window.got.front().wParam, 1010u);
  conn.SetSocket(static_cast<SOCKET>(window.got.front().lParam));
  send(peer, "KV", 2, 0);
  EXPECT_TRUE(PumpUntil([&] { return window.HeardEvent(kSocketMsg, FD_READ); }, 5000));
  closesocket(peer);
}

TEST(ConnectionConnect, APeerIsReachedThroughTetherForItsNumber) {
  CConnection conn(nullptr, kConnectMsg, kSocketMsg);
  Window window;
  conn.SetWindow(window.hwnd());
  testwin::Listener server;
  conn.ConnectPeer("127.0.0.1", server.port(), 10001);
  SOCKET peer = server.Accept();
  ASSERT_TRUE(PumpUntil([&] { return window.Heard(kConnectMsg); }, 10000));
  ASSERT_EQ(window.got.front().wParam, 1010u);
  conn.SetSocket(static_cast<SOCKET>(window.got.front().lParam));
  // The server vouched no key for 10001: reached in clear, and marked so.
  EXPECT_FALSE(PeerSecured(conn.GetSocket()));
  EXPECT_FALSE(PeerSecured(0));
  EXPECT_FALSE(PeerSecured(INVALID_SOCKET));
  closesocket(peer);
}

TEST(PeerRefusal, TheMembersIdentityIsNamedOnlyForItsOwnResults) {
  const struct Case {
    WPARAM code;
    const char* nick;
    const char* text;  // null: the caller keeps its own text
  } cases[] = {
      {DS_NOT_VERIFIED, "Bravo", "Bravo's identity could not be verified; the message was not sent."},
      {DS_NO_PEER_KEY, "Bravo",
       "The KAV server did not say in time how to reach Bravo securely; the message was not sent. Try again in a "
       "moment."},
      {DS_NOT_VERIFIED, "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
       "ABCDEFGHIJKLMNOPQRST's identity could not be verified; the message was not sent."},  // a nick's 20 at most
      {DS_CONNECT_FAILED, "Bravo", nullptr},
      {DS_TLS_FAILED, "Bravo", nullptr},
      {DS_NOT_RESOLVED, "Bravo", nullptr},
  };
  for (const Case& c : cases) {
    char text[256] = "untouched";
    EXPECT_EQ(PeerRefusalText(c.code, c.nick, "the message was not sent.", text, sizeof text), c.text != nullptr)
        << c.code;
    EXPECT_STREQ(text, c.text ? c.text : "untouched") << c.code;
  }
  char small[16];
  ASSERT_TRUE(PeerRefusalText(DS_NOT_VERIFIED, "Bravo", "x", small, sizeof small));
  EXPECT_EQ(std::strlen(small), sizeof small - 1) << "cut to the buffer, terminated";
}

TEST(ConnectionReattach, MovesNotificationsAndKeepsWhatIsZero) {
  Window first;
  Window second;
  Peer link;
  CConnection conn(first.hwnd(), kConnectMsg, kSocketMsg);
  conn.SetSocket(link.ours);
  ASSERT_EQ(conn.Reattach(nullptr, 0, 0), 0);
  // A connected socket with room to send announces it at once.
  EXPECT_TRUE(PumpUntil([&] { return first.HeardEvent(kSocketMsg, FD_WRITE); }, 5000));

  ASSERT_EQ(conn.Reattach(second.hwnd(), 0, kOtherSocketMsg), 0);
  EXPECT_EQ(conn.GetWindow(), second.hwnd());
  first.got.clear();
  link.Send("KV", 2);
  EXPECT_TRUE(PumpUntil([&] { return second.HeardEvent(kOtherSocketMsg, FD_READ); }, 5000));
  EXPECT_FALSE(first.HeardEvent(kSocketMsg, FD_READ));

  // The close is announced once the data before it has been taken.
  PACKET_DATA p;
  EXPECT_FALSE(conn.Receive(&p));
  closesocket(link.peer);
  link.peer = INVALID_SOCKET;
  EXPECT_TRUE(PumpUntil([&] { return second.HeardEvent(kOtherSocketMsg, FD_CLOSE); }, 5000));

  CConnection none(first.hwnd(), kConnectMsg, kSocketMsg);
  EXPECT_EQ(none.Reattach(nullptr, 0, 0), SOCKET_ERROR);
}

}  // namespace
