// The fake servers answer like Quake II servers: over UDP on loopback, after their delay,
// or never; and what they send parses into the entry they were configured with.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "scanner/fakeq2/fake_q2.h"
#include "scanner/q2query.h"

namespace {

// One status exchange; the reply, or "" when none came within `waitMs`.
std::string Ask(uint16_t port, int waitMs, int* elapsedMs = nullptr) {
  // A socket per call keeps a reply that comes after this call gave up from being read by the next
  // one.
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connecting a UDP socket sends nothing. It fixes the peer, so send needs no address and recv
  // takes datagrams from that port alone.
  EXPECT_EQ(0, connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
  const auto start = std::chrono::steady_clock::now();
  send(s, scout::kStatusRequest, sizeof scout::kStatusRequest, 0);
  pollfd p{s, POLLIN, 0};
  std::string reply;
  // A timeout makes poll return 0, which leaves the reply empty. That is how a silent server shows
  // itself to the tests.
  if (poll(&p, 1, waitMs) == 1) {
    char buffer[16384];
    const ssize_t got = recv(s, buffer, sizeof buffer, 0);
    if (got > 0) reply.assign(buffer, static_cast<size_t>(got));
  }
  if (elapsedMs)
    *elapsedMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
  close(s);
  return reply;
}

TEST(FakeServer, AnswersWithItsRulesAndPlayers) {
  fakeq2::Server typical = fakeq2::Typical("Fake One", "q2dm2", 3, 12);
  fakeq2::Server silent = typical;
  silent.silent = true;
  fakeq2::Server late = typical;
  late.delayMs = 150;
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start({typical, silent, late}));

  const std::string reply = Ask(farm.Port(0), 2000);
  ASSERT_FALSE(reply.empty());
  scout::CServerQuery q("127.0.0.1", farm.Port(0));
  // The callback plays the network for the one attempt: it hands over the reply already received,
  // so the entry is parsed from the very bytes the farm sent.
  q.RunAttempts(1, [&](char* buffer, size_t* length, uint32_t* ms) {
    std::memcpy(buffer, reply.data(), reply.size());
    *length = reply.size();
    *ms = 1;
    return true;
  });
  const scout::CServerEntry e(q);
  EXPECT_EQ("Fake One", e.name);
  EXPECT_EQ("q2dm2", e.map);
  EXPECT_EQ("baseq2", e.game);
  EXPECT_EQ(12, e.maxPlayers);
  ASSERT_EQ(3, e.playerCount);
  EXPECT_STREQ("player2", e.players[2].name);
  // Typical gives player i a score of 10 * i, so the third player has 20.
  EXPECT_EQ(20, e.players[2].frags);

  EXPECT_EQ("", Ask(farm.Port(1), 300));
  int elapsed = 0;
  EXPECT_FALSE(Ask(farm.Port(2), 3000, &elapsed).empty());
  // The delay is 150 ms. The bound sits a little lower because the elapsed time is cut to whole
  // milliseconds.
  EXPECT_GE(elapsed, 140);
  // The silent server's request counts too, since the farm counts a request before it decides
  // whether to answer.
  EXPECT_EQ(3u, farm.Requests());
}

TEST(FakeServer, AFarmOfManyOnConsecutivePortsIsOneThread) {
  std::vector<fakeq2::Server> servers(200, fakeq2::Typical("x", "m", 0, 8));
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start(servers));
  EXPECT_EQ(200u, farm.Size());
  // The last index is asked, so a reply shows that the one serving thread reaches the far end of
  // the list.
  EXPECT_FALSE(Ask(farm.Port(199), 2000).empty());
  farm.Stop();
  EXPECT_EQ(0u, farm.Size());
}

// An independent Quake II client reads the fake servers as it reads real ones.
TEST(FakeServer, QuakestatReadsIt) {
  if (access("/usr/bin/quakestat", X_OK) != 0) GTEST_SKIP() << "quakestat (Debian qstat) is not installed";
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start({fakeq2::Typical("Fake One", "q2dm2", 3, 16)}));
  const std::string command = "/usr/bin/quakestat -timeout 5 -raw ';' -P -q2s 127.0.0.1:" + std::to_string(farm.Port(0));
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, out);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  pclose(out);
  // type;address;name;map;max players;players;...
  const std::string expected = "Q2S;127.0.0.1:" + std::to_string(farm.Port(0)) + ";Fake One;q2dm2;16;3;";
  // Position 0 means the output must begin with these fields. What follows them is not compared,
  // apart from the player name looked for below.
  EXPECT_EQ(0u, text.find(expected)) << text;
  EXPECT_NE(std::string::npos, text.find("player2")) << text;
}

}  // namespace
