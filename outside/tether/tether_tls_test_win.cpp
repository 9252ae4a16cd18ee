// tether.dll's TLS (Schannel) against real TLS servers on loopback: the native tls_peer the
// test run starts beside it (Wine has no Schannel server). A server that proves itself is
// reached and its stream opens; every other one is refused, each with its own code and a
// reason for the member, and none is ever spoken to in clear.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "outside/tether/tether.h"
#include "proto/wire.h"
#include "testing/win/msgwindow_win.h"
#include "testing/win/net_win.h"
#include "testing/win/wait_win.h"

namespace {

constexpr UINT kConnectMsg = WM_APP + 32;
constexpr UINT kSocketMsg = WM_APP + 74;
constexpr DWORD kWaitMs = 20000;

const testwin::Winsock kWinsock;

using PeerInfo = testwin::TlsPeer;
const auto Peers = testwin::TlsPeers;

class TetherTls : public ::testing::Test {
 protected:
  void SetUp() override {
    peers_ = Peers();
    if (peers_.size() < 5) GTEST_SKIP() << "no tls_peer list in KAV_TLS_PEERS";
  }
  // The connect result's code and value.
  std::pair<WPARAM, LPARAM> Connect(const char* host, const std::string& peer, const std::string& pin) {
    DS_ConnectTls(window_.hwnd(), kConnectMsg, kSocketMsg, host, peers_[peer].port, pin.c_str());
    const testwin::Posted* result = window_.WaitFor(kConnectMsg, kWaitMs, window_.got.size());
    if (!result) return {0, 0};
    return {result->wParam, result->lParam};
  }
  std::string Refusal() {
    char text[256] = "x";
    DS_TlsRefusal(window_.hwnd(), text, sizeof(text));
    return text;
  }
  std::map<std::string, PeerInfo> peers_;
  testwin::MessageWindow window_;
};

TEST_F(TetherTls, APinnedServerIsReachedAndItsStreamOpens) {
  const auto result = Connect("127.0.0.1", "good", peers_["good"].pin);
  ASSERT_EQ(result.first, static_cast<WPARAM>(DS_CONNECTED)) << Refusal();
  const SOCKET s = static_cast<SOCKET>(result.second);
  EXPECT_EQ(Refusal(), "");
  // Through the packet calls and raw writes alike; larger than one TLS record on the way back.
  const char payload[] = "a sign-in goes this way";
  ASSERT_TRUE(DS_WPacket(s, 1010, payload, sizeof(payload)));
  std::string big(40000, 'k');
  ASSERT_EQ(DS_Write(s, big.data(), static_cast<int>(big.size()), 0), static_cast<int>(big.size())) << WSAGetLastError();
  std::string got;
  int lastError = 0;
  const size_t want = wire::kHeader + sizeof(payload) + big.size();
  testwin::PumpUntil(
      [&] {
        char buf[4096];
        int n;
        while ((n = DS_Recv(s, buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(n));
        if (n < 0) lastError = WSAGetLastError();
        return got.size() >= want || (n < 0 && lastError != WSAEWOULDBLOCK);
      },
      kWaitMs);
  ASSERT_EQ(got.size(), want) << "last error " << lastError;
  EXPECT_EQ(got.compare(wire::kHeader, sizeof(payload), std::string(payload, sizeof(payload))), 0);
  EXPECT_EQ(got.substr(wire::kHeader + sizeof(payload)), big);
  DS_Close(s);
  EXPECT_EQ(DS_Recv(s, nullptr, 0), SOCKET_ERROR) << "closed and forgotten";
}

TEST_F(TetherTls, EveryServerThatCannotProveItselfIsRefused) {
  const std::string good = peers_["good"].pin;
  std::string wrong = good;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  const struct {
    const char* what;
    const char* host;
    std::string peer;
    std::string pin;
    WPARAM code;
  } cases[] = {
      {"another key than the pinned one", "127.0.0.1", "good", wrong, DS_NOT_VERIFIED},
      {"no pin, and no authority this computer trusts", "127.0.0.1", "good", "", DS_NOT_VERIFIED},
      {"an expired certificate over the pinned key", "127.0.0.1", "expired", peers_["expired"].pin, DS_NOT_VERIFIED},
      {"a certificate for another host name", "127.0.0.1", "wronghost", peers_["wronghost"].pin, DS_NOT_VERIFIED},
      {"a server that answers in clear", "127.0.0.1", "clear", good, DS_TLS_FAILED},
      {"noise instead of a handshake", "127.0.0.1", "noise", good, DS_TLS_FAILED},
      {"a pin that is no SHA-256", "127.0.0.1", "good", "12:34", DS_BAD_PIN},
  };
  for (const auto& c : cases) {
    const size_t before = window_.got.size();
    const auto result = Connect(c.host, c.peer, c.pin);
    EXPECT_EQ(result.first, c.code) << c.what << ": " << Refusal();
    EXPECT_NE(result.second, 0) << c.what << ": an error code comes with it";
    EXPECT_FALSE(Refusal().empty()) << c.what;
    // No socket is handed out, so nothing more arrives for it.
    EXPECT_FALSE(testwin::PumpUntil([&] { return window_.got.size() > before + 1; }, 200)) << c.what;
  }
}

}  // namespace
