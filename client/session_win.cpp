#include "client/session_win.h"

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/kav_win.h"
#include "client/password.h"
#include "client/build.h"
#include "client/product.h"
#include "client/serverpacket.h"
#include "common/error.h"
#include "common/ini.h"
#include "proto/mainmsg.h"
#include "proto/records.h"
#include "proto/text.h"
#include "icons/iconry.h"
#include "outside/courier/courier.h"
#include "outside/panes/panes.h"
#include "outside/tether/tether.h"
#include "roster/rollo.h"
#include "roster/strangers.h"
#include "wizards/enrol.h"

#ifndef KAV_DEFAULT_SERVER
#define KAV_DEFAULT_SERVER "127.0.0.1"
#endif
// The server key this build trusts (hex SHA-256 of its SubjectPublicKeyInfo); empty: the
// system's trusted roots, by the server's name. KAV.ini's [Server] Key overrides it.
#ifndef KAV_SERVER_KEY
#define KAV_SERVER_KEY ""
#endif

namespace {

const char kLoginErrorText[] =
    "Your login information could not be verified on the server.\nYour account may have been deleted due to "
    "inactivity or you may have specified an incorrect password.\n\nWould you like to create a new account or try "
    "a different KAV# and password?";
const char kNotVerifiedFormat[] =
    "The KAV server's identity could not be verified: %s.\n\nKAV did not sign in and sent nothing. Someone on "
    "this network may be posing as the server, or the server's certificate has changed. Ask your KAV server's "
    "operator, and choose Online again once it is sorted out.";
const char kNoTlsFormat[] = "Could not make a secure connection to KAV Server: %s. Try again later.";
const char kSignedInElsewhereText[] =
    "Your KAV# has signed in from another computer. This copy of KAV is now offline.";
const char kUpdateFormat[] =
    "You need a new version of '%s'. We are continually improving and adding to this product.\n\nWould you like "
    "to have it automatically updated at this time?\n\nThe latest version is also always available at (%s).";
}  // namespace

CSession::CSession() {
  connection_ = std::make_unique<CConnection>(nullptr, MM_CONNECTRESULT, MM_SERVERSOCKET);
  autoReconnect_ = true;
  if (!Settings().GetString("Server", "1", serverHost_, sizeof(serverHost_))) {
    kav::CopyText(serverHost_, sizeof(serverHost_), KAV_DEFAULT_SERVER);
    Settings().SetString("Server", "1", serverHost_);
  }
  // The server's port is 2600; a Port setting lets a member reach a server elsewhere.
  const int port = Settings().GetInt("Server", "Port");
  if (port > 0 && port <= 65535) port_ = static_cast<unsigned short>(port);
  memberNumber_ = Settings().GetInt("User", "ID");
  if (!Settings().GetString("Server", "Key", serverKey_, sizeof(serverKey_)))
    kav::CopyText(serverKey_, sizeof(serverKey_), KAV_SERVER_KEY);
  status_ = STATUS_OFFLINE;
}

CSession::~CSession() {
  SetStatus(CMD_STATUS_OFFLINE);
  Sleep(500);
  connection_.reset();
}

void CSession::Start() {
  const int view = Settings().GetInt("KAV", "View");
  DU_View(view < 1 ? 0 : view);
  if (!DS_Init(1, 1)) {
    Errors().ShowSocketError("Could not initialize Winsock");
    return;
  }
  const int onTop = Settings().GetInt("Window", "OnTop");
  if (onTop < 0) {
    Settings().SetInt("Window", "OnTop", 0);
  } else if (onTop > 0 && g_mainWindow != nullptr) {
    SetWindowPos(g_mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  Connect();
  DU_ShowNews();
}

bool CSession::Connect() {
  if (g_mainWindow != nullptr) KillTimer(g_mainWindow, TIMER_RECONNECT);
  if (status_ >= STATUS_CONNECTING) return false;
  SetStatus(STATUS_CONNECTING);
  connection_->SetWindow(g_mainWindow);
  connection_->ConnectTls(serverHost_, port_, serverKey_);
  return true;
}

void CSession::ChangeServer(const char* host, unsigned short port) {
  if (port == port_ && _stricmp(host, serverHost_) == 0) return;
  kav::CopyText(serverHost_, sizeof(serverHost_), host);
  port_ = port;
  Settings().SetString("Server", "1", serverHost_);
  Settings().SetInt("Server", "Port", port_);
  if (status_ < STATUS_CONNECTING) return;
  SetStatus(CMD_STATUS_OFFLINE);
  SetStatus(CMD_STATUS_ONLINE);
}

void CSession::SetReconnect(bool armed) {
  if (g_mainWindow != nullptr) KillTimer(g_mainWindow, TIMER_RECONNECT);
  autoReconnect_ = armed;
  if (armed && g_mainWindow != nullptr) SetTimer(g_mainWindow, TIMER_RECONNECT, 20000, nullptr);
}

void CSession::CloseConnection() { connection_->Close(); }

void CSession::OnConnectResult(WPARAM code, LPARAM value) {
  // An attempt the member gave up (went Offline) while it ran ends without a word.
  const bool wanted = status_ == STATUS_CONNECTING;
  if (code < 1000) {  // the layer: 1000 and above mean connected
    if (autoReconnect_) SetReconnect(true);
    SetStatus(STATUS_OFFLINE);
  }
  const int error = static_cast<int>(value);
  switch (code) {
    case DS_CONNECT_FAILED:
      if (!autoReconnect_) Errors().ShowSocketError(error, "Could not connect to KAV Server. Try again later.");
      break;
    case DS_NOT_RESOLVED:
      if (!autoReconnect_) Errors().ShowSocketError(error, "Could not resolve DNS.");
      break;
    case DS_NO_SOCKET:
      Errors().ShowSocketError(error, "Could not create a new socket.");
      break;
    case DS_NO_NOTIFY:
      Errors().ShowSocketError(error, "Could not start asynchronous socket.");
      break;
    case DS_TLS_FAILED:
    case DS_NOT_VERIFIED:
    case DS_BAD_PIN: {
      if (!wanted) break;
      char why[256] = {};
      DS_TlsRefusal(g_mainWindow, why, sizeof(why));
      if (code == DS_TLS_FAILED) {
        if (!autoReconnect_) Errors().ShowInfo(kNoTlsFormat, why);
        break;
      }
      // Trying again every few seconds would only ask the member the same question again.
      SetReconnect(false);
      char text[1024];
      snprintf(text, sizeof(text), kNotVerifiedFormat, why);
      MessageBoxA(g_mainWindow, text, "KAV server not verified", MB_OK | MB_ICONWARNING);
      break;
    }
    case DS_CONNECTED: {
      const SOCKET socket = static_cast<SOCKET>(value);
      if (!wanted) {
        // The member went Offline while the attempt ran: the late connection is not wanted.
        DS_Close(socket);
        break;
      }
      if (g_mainWindow != nullptr) KillTimer(g_mainWindow, TIMER_RECONNECT);
      connection_->Close();
      connection_->SetSocket(socket);
      peerClosed_ = false;
      BUILD_STRUCT build = {ClientBuild()};
      connection_->Send(PK_BUILD, &build, sizeof(build));
      break;
    }
    default:
      break;
  }
}

void CSession::OnSocketEvent(WPARAM socket, WORD event, WORD error) {
  // Notifications still queued for a socket that is already closed are not ours any more.
  if (static_cast<SOCKET>(socket) != connection_->GetSocket() || connection_->GetSocket() == 0) return;
  if (error != 0) {
    ConnectionLost();
    return;
  }
  if (event == FD_CLOSE) {
    // What the server sent before it closed still counts (it may say why it closed): the
    // connection is given up once that has been read.
    peerClosed_ = true;
    ReadSome();
    return;
  }
  if (event == FD_READ) ReadSome();
}

void CSession::OnReadMore(WPARAM socket) {
  readPosted_ = false;
  if (static_cast<SOCKET>(socket) != connection_->GetSocket() || connection_->GetSocket() == 0) return;
  ReadSome();
}

void CSession::ConnectionLost() {
  peerClosed_ = false;
  SetStatus(STATUS_OFFLINE);
  SetReconnect(true);
}

void CSession::ReadSome() {
  // A bounded turn: a burst of thousands of packets is read in turns with the window's own
  // input and painting in between, instead of holding the thread until the burst ends.
  const SOCKET socket = connection_->GetSocket();
  for (int i = 0; i < kPacketsPerTurn; ++i) {
    PACKET_DATA packet;
    if (!connection_->Receive(&packet)) {
      if (peerClosed_) ConnectionLost();
      return;
    }
    if (!Dispatch(packet)) return;
    // Handling a packet can end this connection (going Offline) or start another one.
    if (connection_->GetSocket() != socket) return;
  }
  // More may be held in the connection's buffer, where no socket notification would announce it.
  if (!readPosted_ && g_mainWindow != nullptr) {
    readPosted_ = PostMessageA(g_mainWindow, MM_READMORE, static_cast<WPARAM>(socket), 0) != FALSE;
  }
}

bool CSession::Dispatch(const PACKET_DATA& packet) {
  // On the stack, not shared: a modal box shown below pumps messages and may dispatch more.
  kav::ServerDecision d;
  kav::DecideServerPacket(packet, &d);
  switch (d.action) {
    case kav::ServerAction::kLoginRefused:
      LoginRefused();
      break;
    case kav::ServerAction::kSignedIn:
      SignedIn();
      break;
    case kav::ServerAction::kGreeting:
      Greeting();
      break;
    case kav::ServerAction::kOutdated:
      OfferUpdate();
      break;
    case kav::ServerAction::kAddressInfo:
      // Tether hears the server's word before anything can connect to the new address.
      if (d.vouches) DS_VouchPeer(d.address.number, d.hasPeerKey ? d.peerKey : nullptr);
      DU_IPInfo(&d.address);
      break;
    case kav::ServerAction::kServerMessage:
      DW_Info("Message from KAV Server", d.text, static_cast<HICON>(DR_Icon("On")));
      break;
    case kav::ServerAction::kRelayedEvent: {
      // The server relays it: no peer connection and no peer address of its own.
      in_addr peer = {};
      DU_NewEvent(reinterpret_cast<char*>(d.event), static_cast<int>(d.eventSize), 0, peer, true);
      break;
    }
    case kav::ServerAction::kInfoReply:
      DW_GotInfoRes(&d.info);
      break;
    case kav::ServerAction::kKept:
      DM_Kept(&d.kept, static_cast<int>(sizeof(d.kept)));
      break;
    case kav::ServerAction::kWizard:
      DZ_Message(packet, connection_->GetSocket());
      break;
    case kav::ServerAction::kSignedInElsewhere:
      SignedInElsewhere();
      break;
    case kav::ServerAction::kIgnore:
      break;
  }
  return d.keepReading;
}

void CSession::Greeting() {
  if (memberNumber_ < 1) {
    Register();
    return;
  }
  char password[10] = {};
  bool plain = false;
  if (!ReadPassword(Settings(), password, sizeof(password), &plain)) {
    kav::CopyText(password, sizeof(password), "NONE");
  }
  passwordWasPlain_ = plain;
  SendLogin(password);
  SecureZeroMemory(password, sizeof(password));
}

void CSession::SendLogin(const char* password) {
  uint8_t payload[kLoginWithKeySize] = {};
  LOGIN_STRUCT login = {};
  login.number = memberNumber_;
  kav::CopyText(login.password, 10, password);
  std::memcpy(payload, &login, sizeof(login));
  SecureZeroMemory(&login, sizeof(login));
  // A new key pair for each sign-in. Without one the login is today's, and peers reach this
  // client in clear: so it is when the member turned encryption off ([Peer] Encrypt=0), as for
  // a network whose clients are all older ones.
  bool keyed = false;
  if (Settings().GetInt("Peer", "Encrypt") == 0) {
    DS_ForgetPeers();
  } else {
    keyed = DS_NewPeerKey(g_mainWindow, static_cast<unsigned long>(memberNumber_), payload + sizeof(LOGIN_STRUCT));
  }
  connection_->Send(PK_LOGIN, payload, keyed ? static_cast<int>(kLoginWithKeySize) : static_cast<int>(sizeof(LOGIN_STRUCT)));
  SecureZeroMemory(payload, sizeof(payload));
}

void CSession::Register() {
  USER_INFO_STRUCT record = {};
  DZ_SERVER server = {};
  kav::CopyText(server.host, sizeof(server.host), serverHost_);
  server.port = port_;
  kav::CopyText(server.key, sizeof(server.key), serverKey_);
  const int outcome = DZ_SignupOn(g_mainWindow, &record, connection_->GetSocket(), &server);
  if (outcome == DZ_SERVER_CHOSEN) {
    ChangeServer(server.host, server.port);  // its greeting starts the wizard again
    return;
  }
  if (outcome != DZ_FINISHED) {
    SetStatus(CMD_STATUS_OFFLINE);
    return;
  }
  if (record.number == 0) return;  // the connection stays open without sign-in
  memberNumber_ = static_cast<int32_t>(record.number);
  Settings().SetInt("User", "ID", memberNumber_);
  Settings().SetInt(rollo::kPrivacySection, kShareEmailKey, (record.reserved[0] & kPrivacyShareEmail) ? 1 : 0);
  Settings().SetInt(rollo::kPrivacySection, kHideNamesKey, (record.reserved[0] & kPrivacyHideNames) ? 1 : 0);
  char password[sizeof(record.password)];
  kav::CopyText(password, sizeof(password), record.password);
  WritePassword(Settings(), password);
  passwordWasPlain_ = false;
  SendLogin(password);
  SecureZeroMemory(password, sizeof(password));
  SecureZeroMemory(&record, sizeof(record));
  if (g_mainWindow != nullptr) InvalidateRect(g_mainWindow, nullptr, FALSE);
}

void CSession::LoginRefused() {
  SetStatus(CMD_STATUS_OFFLINE);
  if (MessageBoxA(g_mainWindow, kLoginErrorText, "Login Error", MB_YESNO | MB_ICONQUESTION) == IDYES) {
    memberNumber_ = 0;
    Connect();
  }
}

void CSession::SignedInElsewhere() {
  // The Offline command, so no reconnect is armed: signing in again would knock the newer copy
  // off, and the two would take turns for ever.
  SetStatus(CMD_STATUS_OFFLINE);
  Errors().ShowInfo("%s", kSignedInElsewhereText);
}

void CSession::OfferUpdate() {
  SetStatus(CMD_STATUS_OFFLINE);
  char text[1024];
  snprintf(text, sizeof(text), kUpdateFormat, "KAV", KAV_WEB_ADDRESS);
  if (MessageBoxA(g_mainWindow, text, "Out-dated version.", MB_YESNO | MB_ICONQUESTION) == IDYES) {
    // Started by its full path in the client's folder, never found through the search path.
    char path[MAX_PATH + 20];
    DWORD n = GetCurrentDirectoryA(MAX_PATH, path);
    if (n > 0 && n < MAX_PATH) {
      std::strcat(path, "\\KAVPatch.exe");
      // "/client": should the update fail, the patcher starts this client again.
      ShellExecuteA(g_mainWindow, "open", path, "/client", nullptr, SW_SHOWNORMAL);
    }
    RequestQuit();
  }
}

void CSession::SignedIn() {
  if (passwordWasPlain_) {
    // The plain password just proved right: keep it protected from now on.
    char password[10] = {};
    bool plain = false;
    if (ReadPassword(Settings(), password, sizeof(password), &plain) && plain) WritePassword(Settings(), password);
    SecureZeroMemory(password, sizeof(password));
    passwordWasPlain_ = false;
  }
  // The services through which other members reach this client directly.
  DS_StartPingServer(g_mainWindow);
  DS_StartEventServer(g_mainWindow);
  DU_StartPingThread();
  DU_RefreshIP(connection_->GetSocket());
  SetStatus(STATUS_ONLINE);
  SendPrivacy();
}

void CSession::OnKeepAliveTimer() { connection_->Send(PK_KEEPALIVE, nullptr, 0); }

SOCKET CSession::ServerSocket() const {
  if (connection_ == nullptr || status_ < STATUS_ONLINE) return 0;
  return connection_->GetSocket();
}

void CSession::SendPrivacy() {
  char shareEmail[8] = {}, hideNames[8] = {};
  const bool chosen = Settings().GetString(rollo::kPrivacySection, kShareEmailKey, shareEmail, sizeof shareEmail) |
                      Settings().GetString(rollo::kPrivacySection, kHideNamesKey, hideNames, sizeof hideNames);
  if (!chosen || ServerSocket() == 0) return;
  const uint8_t flags = static_cast<uint8_t>((std::atoi(shareEmail) == 1 ? kPrivacyShareEmail : 0) |
                                             (std::atoi(hideNames) == 1 ? kPrivacyHideNames : 0));
  connection_->Send(PK_PRIVACY, &flags, sizeof(flags));
}

void CSession::AskPeerKey(uint32_t number) {
  if (number == 0 || ServerSocket() == 0 || !peerKeyAsks_.Take(number, GetTickCount())) return;
  connection_->Send(PK_ADDRESS_REQUEST, &number, sizeof(number));
}

void CSession::PeerKeyRefused(uint32_t number) {
  if (refusalShown_ || number == 0) return;
  // Named only when on the list: a temporary entry's nick is whatever the stranger chose.
  const char* temporary = DU_GetVar(number, 5);
  const char* nick = temporary != nullptr && *temporary == 0 ? DU_GetVar(number, kRolloNick) : nullptr;
  const std::string text = kav::PeerRefusedText(number, nick);
  refusalShown_ = true;
  DW_Info("Connection refused", text.c_str(), nullptr);
  refusalShown_ = false;
}

void CSession::Send1335() {
  if (connection_ != nullptr) connection_->Send(PK_EVENTS_REQUEST, nullptr, 0);
}

void CSession::SetStatus(uint16_t value) {
  uint16_t target = value;
  switch (value) {
    case CMD_STATUS_ONLINE:
      SetReconnect(false);
      if (Connect()) return;
      target = STATUS_ONLINE;
      break;
    case CMD_STATUS_OFFLINE:
      SetReconnect(false);
      target = STATUS_OFFLINE;
      DU_StopPingThread();
      DS_StopPingServer();
      DS_StopEventServer();
      Sleep(300);
      DU_Offline();
      break;
    case CMD_STATUS_AWAY:
      target = STATUS_AWAY;
      if (DU_EditAway(STATUS_AWAY) != 10) return;  // not confirmed
      break;
    case CMD_STATUS_NA:
      target = STATUS_NA;
      if (DU_EditAway(STATUS_NA) != 10) return;
      break;
    default:
      break;
  }
  if (target == status_) return;
  // Away, N/A and the games need a signed-in client.
  if (target > STATUS_ONLINE && status_ < STATUS_ONLINE) return;
  status_ = target;
  if (status_ == STATUS_OFFLINE) {
    DU_StatusChange(static_cast<unsigned long>(memberNumber_), false);
  } else if (status_ >= STATUS_ONLINE) {
    DU_StatusChange(static_cast<unsigned long>(memberNumber_), true);
  }
  if (status_ == STATUS_OFFLINE) {
    CloseConnection();
    // This sign-in's key pair and the keys vouched during it are of no use to the next.
    DS_ForgetPeers();
    peerKeyAsks_.Clear();
  }
  if (g_mainWindow != nullptr) SendMessageA(g_mainWindow, MM_STATUSCHANGED, 0, 0);
}
