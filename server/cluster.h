// What the nodes of a cluster tell each other. A single server has no cluster (the hub holds a
// null pointer); several nodes share one PostgreSQL database, keep who is signed in where in
// its table `online`, and hear about each other's sign-ins, stored events and broadcasts
// through its notification channel.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kavd {

struct ClusterNotice {
  enum Kind { kSignIn, kEvent, kBroadcast } kind = kEvent;
  uint32_t member = 0;  // kSignIn, kEvent
  int64_t seq = 0;      // kSignIn: the sign-in's place in the cluster-wide order
  std::string text;     // kBroadcast
};

class Cluster {
 public:
  virtual ~Cluster() = default;
  // A member signed in on this node with its peer key (empty: none). Returns the sign-in's
  // order number, or -1 when a newer sign-in of the same member on another node already holds
  // the member.
  virtual int64_t SignedIn(uint32_t member, uint64_t conn, uint32_t address, const std::string& peerKey) = 0;
  virtual void SignedOut(uint32_t member, uint64_t conn) = 0;
  // The address of a member signed in on a live node, 0 when none; *peerKey (when given) gets
  // its peer key, empty when none.
  virtual uint32_t AddressOf(uint32_t member, std::string* peerKey = nullptr) = 0;
  // Tells the other nodes.
  virtual void EventStored(uint32_t member) = 0;
  virtual void Broadcast(const std::string& text) = 0;
};

}  // namespace kavd
