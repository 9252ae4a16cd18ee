// Checks a KAV server as the client reaches it: resolve, connect and make TLS through tether
// (with the pin, if any), announce the build and wait for the server's greeting (1070, or 1075
// from a server that finds the build too old: a KAV server either way). The window that owns
// the check hands it the three messages it asked for.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>

#include "common/connection_win.h"
#include "wizards/server_rules.h"

namespace enrol {

class CServerCheck {
 public:
  // The whole check, the TLS handshake included; a KAV server greets within a second, and a
  // loaded one within a few: past this it is too busy to sign in to anyway.
  static constexpr UINT kTimeoutMs = 10000;

  CServerCheck(HWND window, UINT connectMsg, UINT socketMsg, UINT_PTR timerId);
  ~CServerCheck();

  void Start(const std::string& host, uint16_t port, const std::string& key);
  bool Running() const { return running_; }

  // Each returns true when the check has just ended; Result() and Detail() then tell how.
  bool OnConnectResult(WPARAM code, LPARAM value);
  bool OnSocket(WPARAM socket, LPARAM event);
  bool OnTimer(UINT_PTR id);

  ServerCheck Result() const { return result_; }
  const std::string& Detail() const { return detail_; }

 private:
  bool End(ServerCheck result);

  HWND window_;
  UINT_PTR timerId_;
  std::unique_ptr<CConnection> connection_;
  bool running_ = false;
  ServerCheck result_ = ServerCheck::kRefused;
  std::string detail_;
};

}  // namespace enrol
