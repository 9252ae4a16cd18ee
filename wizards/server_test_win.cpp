// The "KAV Server" dialog driven as a member would, under Wine, against tls_peer's servers on
// loopback: a UI thread runs DZ_ChooseServer, the test thread types, presses OK and reads what
// the dialog says. Only a server that greets as kavd does is taken.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "testing/win/controls_win.h"
#include "testing/win/net_win.h"
#include "testing/win/process_win.h"
#include "testing/win/wait_win.h"
#include "wizards/enrol.h"
#include "wizards/resource.h"

namespace {

const testwin::Winsock g_winsock;

using Peer = testwin::TlsPeer;

// One run of the dialog on a thread of its own, as the client's window thread runs it.
class Dialog {
 public:
  Dialog(const std::string& host, unsigned short port, const std::string& key) : port_(port) {
    snprintf(host_, sizeof host_, "%s", host.c_str());
    thread_ = std::thread([this, key] { chosen_ = DZ_ChooseServer(nullptr, host_, sizeof host_, &port_, key.c_str()); });
    // Ready once initialised: its status line is the last thing it fills.
    testwin::WaitUntil(
        [&] {
          window_ = FindWindowA(nullptr, "KAV Server");
          return window_ != nullptr && !testwin::ItemText(window_, IDC_SERVER_STATUS).empty();
        },
        10000);
  }
  ~Dialog() {
    if (IsWindow(window_)) PostMessageA(window_, WM_COMMAND, IDCANCEL, 0);
    thread_.join();
  }
  HWND window() const { return window_; }

  // Types the server, presses OK and waits until the check has ended; what the dialog then
  // says, or "" once it has closed.
  std::string Choose(const std::string& host, const std::string& port) {
    SetDlgItemTextA(window_, IDC_SERVER_HOST, host.c_str());
    SetDlgItemTextA(window_, IDC_SERVER_PORT, port.c_str());
    const std::string before = testwin::ItemText(window_, IDC_SERVER_STATUS);
    PostMessageA(window_, WM_COMMAND, IDOK, 0);
    testwin::WaitUntil(
        [&] {
          if (!IsWindow(window_)) return true;
          const std::string now = testwin::ItemText(window_, IDC_SERVER_STATUS);
          return now != before && now.rfind("Checking", 0) != 0;
        },
        20000);
    return IsWindow(window_) ? testwin::ItemText(window_, IDC_SERVER_STATUS) : std::string();
  }
  // After the dialog has closed: whether a server was chosen, and which.
  BOOL Finish(std::string* host, unsigned short* port) {
    thread_.join();
    thread_ = std::thread([] {});
    *host = host_;
    *port = port_;
    return chosen_;
  }

 private:
  char host_[100] = {};
  unsigned short port_;
  std::thread thread_;
  HWND window_ = nullptr;
  BOOL chosen_ = FALSE;
};

class ServerDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    peers_ = testwin::TlsPeers();
    if (!peers_.count("kav")) GTEST_SKIP() << "no tls_peer list in KAV_TLS_PEERS";
  }
  std::map<std::string, Peer> peers_;
};

TEST_F(ServerDialog, ShowsTheServerInUseAndTakesOneThatGreetsAsKav) {
  const Peer kav = peers_["kav"];
  Dialog d("127.0.0.1", 2600, kav.pin);
  ASSERT_NE(d.window(), nullptr);
  EXPECT_EQ(testwin::ItemText(d.window(), IDC_SERVER_HOST), "127.0.0.1");
  EXPECT_EQ(testwin::ItemText(d.window(), IDC_SERVER_PORT), "2600");
  EXPECT_EQ(d.Choose(" 127.0.0.1 ", std::to_string(kav.port)), "") << "closed once the server greeted";
  std::string host;
  unsigned short port = 0;
  EXPECT_TRUE(d.Finish(&host, &port));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, kav.port);
}

TEST_F(ServerDialog, SaysPlainlyWhatFailedAndKeepsTheOldServer) {
  const std::string at = "127.0.0.1:";
  struct Case {
    const char* name;
    std::string host, port, key;
    std::string says;  // the start of the status line
  } cases[] = {
      {"no host", "", "2600", "", "Please enter the KAV server's name or address."},
      {"a port out of range", "127.0.0.1", "70000", "", "The port is a number from 1 to 65535"},
      {"not found", "no-such-server.invalid", "2600", "", "No server named no-such-server.invalid was found."},
      {"refused", "127.0.0.1", std::to_string(testwin::ClosedPort()), "", "Nothing answered at 127.0.0.1:"},
      {"TLS, but no greeting", "127.0.0.1", std::to_string(peers_["good"].port), peers_["good"].pin,
       "The server at " + at + std::to_string(peers_["good"].port) + " is not a KAV server."},
      {"no TLS at all", "127.0.0.1", std::to_string(peers_["clear"].port), "",
       "The server at " + at + std::to_string(peers_["clear"].port) + " is not a KAV server."},
      {"another key than the pin", "127.0.0.1", std::to_string(peers_["kav"].port), peers_["good"].pin,
       "The identity of the server at " + at + std::to_string(peers_["kav"].port) + " could not be verified: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog d("kav.example.net", 2600, c.key);
    ASSERT_NE(d.window(), nullptr);
    const std::string said = d.Choose(c.host, c.port);
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d.window(), IDOK))) << "ready to try again";
    PostMessageA(d.window(), WM_COMMAND, IDCANCEL, 0);
    std::string host;
    unsigned short port = 0;
    EXPECT_FALSE(d.Finish(&host, &port));
    EXPECT_EQ(host, "kav.example.net");
    EXPECT_EQ(port, 2600);
  }
}

}  // namespace
