// The client's one connection to the KAV server: connecting and reconnecting, the build and
// login records, the dispatch of every server packet, and the member's presence status.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <memory>

#include "client/peerkeys.h"
#include "common/connection_win.h"
#include "proto/packet.h"

// KAV.ini [Privacy]: what the member lets others see, as last chosen on this computer.
constexpr const char* kShareEmailKey = "ShareEmail";  // 1: e-mail address shown and searchable
constexpr const char* kHideNamesKey = "HideNames";    // 1: first and last name kept back

class CSession {
 public:
  static constexpr unsigned short kDefaultPort = 2600;
  // Packets handled per socket notification before the window gets its own messages again.
  static constexpr int kPacketsPerTurn = 32;

  CSession();
  virtual ~CSession();

  void Start();
  bool Connect();
  void SetReconnect(bool armed);
  void CloseConnection();
  void OnConnectResult(WPARAM code, LPARAM value);
  void OnSocketEvent(WPARAM socket, WORD event, WORD error);
  // MM_READMORE: the next turn of reading from `socket`.
  void OnReadMore(WPARAM socket);
  bool Dispatch(const PACKET_DATA& packet);
  void SetStatus(uint16_t value);

  // Main window services.
  void OnReconnectTimer() { Connect(); }
  void OnKeepAliveTimer();
  SOCKET ServerSocket() const;  // while signed in, else 0
  void Send1335();
  // Tells the server what others may see of the member, as the settings say; nothing when the
  // member has made no choice on this computer, or is not signed in.
  void SendPrivacy();
  // MM_PEER_KEY_WANTED: asks the server for the member's address and key, while signed in and
  // within kav::PeerKeyAsks' limits.
  void AskPeerKey(uint32_t number);
  // MM_PEER_KEY_REFUSED: tells the member that a connection claiming to be `number` was refused.
  void PeerKeyRefused(uint32_t number);

  // The game launcher (launcher_win.cpp). Launch takes a launch command or a status code;
  // JoinGame copies the GAME_INFO at `info` (any address: an unreadable one is refused).
  bool Launch(unsigned code, const char* arguments);
  void JoinGame(const void* info, uint16_t game);
  bool OnGameNotice(const COPYDATASTRUCT* data);
  void OnGameWatch(HWND window);
  const void* GameInfo();  // MM_GETGAMEINFO: the block, or null while its first text is empty

  uint16_t status() const { return status_; }
  int32_t memberNumber() const { return memberNumber_; }
  const char* serverHost() const { return serverHost_; }
  const char* serverKey() const { return serverKey_; }
  unsigned short port() const { return port_; }
  using ServerHost = char[100];
  // The member chose another server (checked already): kept in KAV.ini [Server], and a session
  // signed in or connecting signs out and connects there.
  void ChangeServer(const char* host, unsigned short port);
  bool autoReconnect() const { return autoReconnect_; }
  CConnection* connection() const { return connection_.get(); }

 private:
  void ReadSome();
  void ConnectionLost();
  void SendLogin(const char* password);
  void Register();
  void LoginRefused();
  void OfferUpdate();
  void SignedInElsewhere();
  void SignedIn();
  void Greeting();

  uint32_t gameStartTime_ = 0;
  uint8_t gameInfo_[320] = {};
  std::unique_ptr<CConnection> connection_;
  bool autoReconnect_ = true;
  ServerHost serverHost_ = {};
  char serverKey_[100] = {};  // hex SHA-256 of the server's public key; empty: trusted roots
  int32_t memberNumber_ = -1;
  uint16_t status_ = 100;
  unsigned short port_ = kDefaultPort;
  bool passwordWasPlain_ = false;
  bool peerClosed_ = false;  // the server closed; the connection ends once its bytes are read
  bool readPosted_ = false;  // an MM_READMORE is on its way
  kav::PeerKeyAsks peerKeyAsks_;
  bool refusalShown_ = false;  // a refused peer's notice is up: a flood of them shows one
};
