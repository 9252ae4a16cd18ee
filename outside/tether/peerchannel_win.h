// Secured peer connections over Winsock: the channel a finished Noise session gives a socket
// in tether's socket map, the initiator's side of the IK handshake, and the key book shared
// by DS_ConnectPeer, the event service and the ping service.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/tether/peerbook.h"
#include "outside/tether/peerwire.h"
#include "outside/tether/tlschannel_win.h"

namespace tether {

class PeerChannel : public Channel {
 public:
  PeerChannel(SOCKET s, peerwire::Transport transport) : socket_(s), transport_(std::move(transport)) {}
  // Seals all of it as records and sends them within timeoutMs.
  bool Send(const char* bytes, int count, DWORD timeoutMs) override;
  // Up to size plain bytes without waiting: from what is held, else from the next record,
  // read no further than its end and the following length, so that the socket's own
  // notifications announce the rest.
  // 0 once the peer ended the stream between records; WSAECONNABORTED for a record that
  // does not open (altered, replayed, reordered: the session is over).
  int Recv(char* into, int size) override;
  bool Holds() override;
  bool PeerSecured() const override { return true; }
  // Where plain bytes still held after a read are announced (a window's FD_READ), since no
  // socket notification will.
  void NotifyTo(HWND window, UINT msg);

 private:
  std::mutex lock_;
  SOCKET socket_;
  peerwire::Transport transport_;
  std::vector<uint8_t> sealed_;  // the next record as far as it came
  std::vector<uint8_t> plain_;
  size_t plainAt_ = 0;
  HWND notify_ = nullptr;
  UINT notifyMsg_ = 0;
};

// Registers s's channel in the socket map (tether_win.cpp); DS_Close forgets it.
void RegisterChannel(SOCKET s, std::shared_ptr<Channel> channel);
// Forgets what the map holds for a new socket's handle: a caller that closed an earlier
// socket with closesocket instead of DS_Close left its session there, and Winsock reuses
// handle values.
void ForgetChannel(SOCKET s);

// ---- The key book, one per process, under its lock ----

// A copy of the own pair; false when DS_NewPeerKey has not made one (everything in clear).
bool OwnPeerKey(noise::KeyPair* own, uint32_t* number);
peerbook::Word PeerWord(uint32_t number, uint8_t key[noise::kKeySize], uint64_t* generation);
// Asks the main window to ask the server about number (rationed, see peerbook).
void WantPeerKey(uint32_t number);
void RefusePeer(uint32_t number);
// Waits until the server's word on number changes past `generation`, within timeoutMs.
bool AwaitVouch(uint32_t number, uint64_t generation, DWORD timeoutMs);
bool TakePeerCounter(const uint8_t key[noise::kKeySize], uint64_t counter);
uint64_t NextPeerCounter();

// What DS_ConnectPeer does with a member: reach it in clear, or secured under `key`.
struct PeerPlan {
  bool secure = false;
  peerwire::Header header;
  noise::KeyPair own;
  uint8_t key[noise::kKeySize] = {};
  uint64_t generation = 0;
};
// 0 with the plan, or DS_NO_PEER_KEY when the server said nothing in time.
WPARAM PlanPeer(uint32_t toNumber, PeerPlan* plan);
// After a failed handshake: asks the server again and waits for a newer word; false when
// none came.
bool RenewPeerPlan(PeerPlan* plan);
// The IK handshake as initiator over connected s, within timeoutMs; on success s's channel
// is registered.
bool SecurePeerStream(SOCKET s, const PeerPlan& plan, DWORD timeoutMs, std::shared_ptr<PeerChannel>* out);

}  // namespace tether
