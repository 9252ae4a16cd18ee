// tether.dll: the socket and packet layer every KAV deliverable but the patcher talks through.
// It connects without blocking the caller, reports through window messages, frames packets
// with the shared codec (wire.h) and parses them out of a connection's receive buffer.
//
// All exports are plain C calls with undecorated names on 32 and 64 bit alike (tether.def).
// Sockets cross the boundary as the platform's SOCKET, which is pointer-sized.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "proto/packet.h"

#ifdef TETHER_BUILD
#define TETHER_API __declspec(dllexport)
#else
#define TETHER_API __declspec(dllimport)
#endif

// wParam of the connect-result message. Codes of 1000 or more mean connected (lParam is the
// socket); below that lParam carries the socket error code.
enum : WPARAM {
  DS_CONNECTED = 1010,
  DS_CONNECT_FAILED = 100,  // refused, unreachable or timed out
  DS_NOT_RESOLVED = 110,
  DS_NO_SOCKET = 115,
  DS_NO_NOTIFY = 120,       // the socket could not be bound to the window's notifications
  DS_TLS_FAILED = 125,      // no TLS with the server (it speaks none, or broke off)
  DS_NOT_VERIFIED = 130,    // the server could not prove it is the one named or pinned
  DS_BAD_PIN = 135,         // the pin given is no SHA-256 in hex
  DS_NO_PEER_KEY = 140,     // the server said nothing about the member's key in time
};

// How long the layer waits before giving up; the caller is never held this long.
constexpr DWORD DS_CONNECT_TIMEOUT_MS = 15000;
constexpr DWORD DS_SEND_TIMEOUT_MS = 10000;

extern "C" {

// Starts the platform's socket library at this version; true when it started.
TETHER_API bool DS_Init(int major, int minor);

// Description of a socket error code. *code 0 (or a null code) describes the calling
// thread's last error; the code described is written back. The text stays valid until the
// thread's next call.
TETHER_API char* DS_Error(int* code);

// Resolves and connects on a worker thread. Posts connectMsg to window with a DS_* code,
// then socketMsg for each socket event: wParam the socket, lParam low word FD_READ (1) or
// FD_CLOSE (32), high word the error.
TETHER_API void DS_Connect(HWND window, UINT connectMsg, UINT socketMsg, const char* host,
                           unsigned short port);

// DS_Connect over TLS (Schannel): the handshake and the check of the server run on the worker
// thread too. pin: the SHA-256 of the server's public key in hex, or null/empty to trust the
// system's roots for `host`. DS_TLS_FAILED, DS_NOT_VERIFIED and DS_BAD_PIN carry a security
// or socket error code; DS_Error describes the last refusal on the calling thread's side.
// Never falls back to a connection in clear.
TETHER_API void DS_ConnectTls(HWND window, UINT connectMsg, UINT socketMsg, const char* host,
                              unsigned short port, const char* pin);

// Why the last DS_ConnectTls to `window` was refused, for a message to the member; empty text
// when none was.
TETHER_API void DS_TlsRefusal(HWND window, char* text, int size);

// Reads up to `size` bytes of a connection's stream without waiting: opened from TLS when the
// socket came from DS_ConnectTls, else straight from the socket. recv's results and errors.
TETHER_API int DS_Recv(SOCKET s, char* bytes, int size);
// Sends what the socket takes now (plain), or all of it sealed within the send time-out (TLS):
// a count or SOCKET_ERROR.
TETHER_API int DS_Send(SOCKET s, const char* bytes, int size);
// Closes a socket and forgets its TLS session.
TETHER_API void DS_Close(SOCKET s);

// Adds `received` new bytes to *fill and takes one whole packet out of the 2048-byte buffer.
TETHER_API bool DS_Parse(char* buffer, int* fill, int received, PACKET_DATA* packet);

// Frames one packet and sends all of it, waiting a bounded time while the socket is full.
TETHER_API bool DS_WPacket(SOCKET s, unsigned short type, const void* payload, int length);
// The same with the extended header; extra1 is the sender's member number for event records.
TETHER_API bool DS_WPacketE(SOCKET s, unsigned short type, const void* payload, int length,
                            int extra1, int extra2);

// Writes raw bytes, all or fail; returns count or SOCKET_ERROR. `flags` is accepted for the
// callers' sake but never handed to the socket as send flags: their values carry the
// out-of-band bit, which would pull bytes out of the peer's stream.
TETHER_API int DS_Write(SOCKET s, const char* bytes, int count, int flags);

// Host name or dotted address to an IPv4 socket address; *out is untouched on failure.
// Safe on several threads at once.
TETHER_API bool DS_Resolve(const char* host, unsigned short port, sockaddr_in* out);

// ---- The services on the peer port 2655 (services_win.cpp) ----

// Sends one presence datagram to the ping service of `to`: kind 1000 (own status changed, not
// to offline), 1010 (went offline) or 1020 (asks for a reply). It carries status 100 for 1010,
// else the status the main window of the running ping service answers (300 when there is
// none). Sent from the ping service's port while it runs, so replies come back to it.
TETHER_API bool DS_Ping(in_addr to, unsigned long fromNumber, unsigned short kind,
                        unsigned short zero, unsigned long toNumber);

// Receives presence datagrams on UDP port 2655 while started. Only datagrams addressed to the
// member number the main window answers are taken: pings are answered with that number and
// the main window's status; notices and replies go to rollo's DU_Info, on the thread that
// started the service, with the address they came from. Starting twice is harmless; false
// when window is no window or the port cannot be had.
TETHER_API bool DS_StartPingServer(HWND window);
TETHER_API void DS_StopPingServer();

// Accepts connections on TCP port 2655 while started. The first frame of a connection must be
// an extended one naming its sender (only a game information request may name none); it
// becomes an event record handed with the open connection and the peer's address to rollo's
// DU_NewEvent, on the thread that started the service. Nothing after that frame is read.
// Connections that bring no such frame within 10 seconds are closed.
TETHER_API bool DS_StartEventServer(HWND window);
TETHER_API void DS_StopEventServer();

// ---- Peer keys and secured peer connections ----
//
// Each sign-in makes a new key pair; the client sends its public half to the server with the
// login, and the server vouches for other members' current keys in its address answers. A
// member the server vouched a key for is reached, and heard, only through an authenticated,
// encrypted session; one it vouched no key for (an older client) is reached in clear, as
// before. The packets inside a session are unchanged.

constexpr int DS_PEER_KEY_SIZE = 32;
// How long a connection, either side, waits for the server's word on a member's key before
// giving up: the server answers an address query within a round trip, and a peer holding our
// connection must decide before our own DS_CONNECT_TIMEOUT_MS wait for its answer runs out.
constexpr DWORD DS_PEER_KEY_WAIT_MS = 10000;

// Makes this sign-in's key pair for ownNumber, forgetting the previous one, and writes its
// public half. mainWindow receives MM_PEER_KEY_WANTED (wParam: a member number whose key the
// server should be asked for) and MM_PEER_KEY_REFUSED (wParam: a member number whose
// connection or datagram proved a key other than the vouched one). False when no key could be
// made; then nothing is sent or accepted encrypted.
TETHER_API bool DS_NewPeerKey(HWND mainWindow, unsigned long ownNumber, unsigned char* publicKey);
// Records what the server said about `number`'s key: DS_PEER_KEY_SIZE bytes, or null when it
// vouched none (a client that does not encrypt).
TETHER_API void DS_VouchPeer(unsigned long number, const unsigned char* key);
// Forgets the own key pair and every vouched key (signed out).
TETHER_API void DS_ForgetPeers();
// DS_Connect to member toNumber's event service, encrypted and authenticated when the server
// vouched a key for toNumber, in clear when it vouched none. Without the server's word yet,
// asks the main window for it and waits on the worker thread (DS_NO_PEER_KEY when none came).
// DS_NOT_VERIFIED when the peer could not prove the vouched key.
TETHER_API void DS_ConnectPeer(HWND window, UINT connectMsg, UINT socketMsg, const char* host,
                               unsigned short port, unsigned long toNumber);
// True when s carries an authenticated, encrypted peer session.
TETHER_API bool DS_PeerSecured(SOCKET s);

}  // extern "C"
