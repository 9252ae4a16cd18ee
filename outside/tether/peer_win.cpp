// Peer keys and peer connections. Until sessions are secured, every peer is reached in clear.
#include "outside/tether/tether.h"

extern "C" {

bool DS_NewPeerKey(HWND, unsigned long, unsigned char*) { return false; }

void DS_VouchPeer(unsigned long, const unsigned char*) {}

void DS_ForgetPeers() {}

void DS_ConnectPeer(HWND window, UINT connectMsg, UINT socketMsg, const char* host,
                    unsigned short port, unsigned long) {
  DS_Connect(window, connectMsg, socketMsg, host, port);
}

bool DS_PeerSecured(SOCKET) { return false; }

}  // extern "C"
