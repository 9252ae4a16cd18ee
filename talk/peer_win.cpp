// The peer connection of every parlo window: socket notifications, reading packets out of the
// connection and handing each to its window by the routing table.
#include <cstddef>

#include "common/connection_win.h"
#include "outside/tether/tether.h"
#include "talk/chatcore.h"
#include "talk/parlo_win.h"
#include "talk/route.h"

namespace parlo {

void OnPeerSocket(HWND window, LPARAM notification, CConnection* connection, bool closeNotice) {
  const int error = HIWORD(notification);
  const int event = LOWORD(notification);
  if (error != 0) {
    InfoBox("(KAV)", "The user has cancelled thier request or you were disconnected.", "Del");
    SendMessageA(window, MSG_CLOSE, 0, 0);
    return;
  }
  if (event == FD_READ) {
    PumpPeerPackets(window, connection);
  } else if (event == FD_WRITE) {
    if (connection) connection->Flush();
  } else if (event == FD_CLOSE) {
    if (connection) PumpPeerPackets(window, connection);
    if (closeNotice && IsWindow(window)) SendMessageA(window, WM_COMMAND, MAKEWPARAM(ID_PEER_CLOSED, 0), 0);
  }
}

void PumpPeerPackets(HWND window, CConnection* connection) {
  if (!connection) return;
  PACKET_DATA packet;
  for (int taken = 0;; ++taken) {
    if (taken == talk::kPacketsPerTurn) {
      // Let the window's other messages through; the rest comes on the next turn.
      PostMessageA(window, MSG_SOCKET, static_cast<WPARAM>(connection->GetSocket()), FD_READ);
      connection->Flush();
      return;
    }
    if (!connection->Receive(&packet)) {
      connection->Flush();  // the answers queued while this turn's packets were handled
      return;
    }
    const bool transfer = talk::RouteOf(packet.type) == talk::Route::kTransfer;
    // A handler that closes the window may take the connection with it: not touched again.
    if (RoutePeerPacket(window, packet) != 0 || !IsWindow(window)) return;
    // Chat keys keep their pause; transfer packets go at the link's pace.
    if (!transfer) Sleep(1);
  }
}

LRESULT RoutePeerPacket(HWND window, const PACKET_DATA& packet) {
  switch (talk::RouteOf(packet.type)) {
    case talk::Route::kCommand:
      return SendMessageA(window, WM_COMMAND, MAKEWPARAM(packet.type, 0), 0);
    case talk::Route::kCommandKey:
      SendMessageA(window, WM_COMMAND, MAKEWPARAM(packet.type, 0), reinterpret_cast<LPARAM>(packet.payload));
      return 0;
    case talk::Route::kTransfer:
      SendMessageA(window, MSG_XFER_PACKET, 0, reinterpret_cast<LPARAM>(&packet));
      return 0;
    case talk::Route::kNone:
      break;
  }
  return 0;
}

const PACKET_DATA* PacketOf(LPARAM payloadAddress) {
  if (payloadAddress == 0) return nullptr;
  return reinterpret_cast<const PACKET_DATA*>(reinterpret_cast<const char*>(payloadAddress) -
                                              offsetof(PACKET_DATA, payload));
}

bool SendNow(CConnection* connection, unsigned short type, const void* payload, int length) {
  return connection && connection->Queue(type, payload, length) && connection->Flush();
}

CConnection* NewPeerConnection(HWND window) {
  auto* connection = new CConnection(window, MSG_CONNECTED, MSG_SOCKET);
  connection->SetQueueLimit(kPeerQueueLimit);
  return connection;
}

}  // namespace parlo
