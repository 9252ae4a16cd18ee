// Driving kavd's hub without sockets, as its event loop does: frames fed into a connection's
// input, its unsent output read back as packets. Shared by the hub's and the cluster's tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "proto/records.h"
#include "proto/wire.h"
#include "server/hub.h"

namespace hubrig {

struct Packet {
  uint16_t type;
  std::vector<uint8_t> payload;
};

inline bool Has(const std::vector<Packet>& got, uint16_t type) {
  for (const Packet& p : got)
    if (p.type == type) return true;
  return false;
}

inline void Feed(kavd::Hub& hub, kavd::Conn* c, uint16_t type, const void* payload, size_t length, int64_t nowMs = 0) {
  const size_t n = wire::Encode(type, payload, length, c->in + c->inFill, sizeof(c->in) - c->inFill);
  ASSERT_NE(n, 0u);
  c->inFill += n;
  ASSERT_TRUE(hub.OnInput(c, nowMs));
}

// Packets in c's unsent output, without marking them written.
inline std::vector<Packet> Peek(kavd::Conn* c) {
  std::vector<Packet> got;
  size_t at = c->outHead;
  wire::Frame f;
  while (wire::Decode(reinterpret_cast<const uint8_t*>(c->out.data()) + at, c->out.size() - at, &f) ==
         wire::Result::kFrame) {
    got.push_back({f.type, std::vector<uint8_t>(f.payload, f.payload + f.length)});
    at += f.size;
  }
  return got;
}

// The packets in c's output, which count as written from then on.
inline std::vector<Packet> Drain(kavd::Hub& hub, kavd::Conn* c) {
  std::vector<Packet> got = Peek(c);
  hub.OnWritten(c, c->Pending());
  return got;
}

// The payload of a 1400: the recipient, the ticket, the text as given.
inline std::vector<uint8_t> KeepRequest(uint32_t recipient, uint32_t ticket, const std::string& text) {
  std::vector<uint8_t> b(sizeof(KEEP_MESSAGE_STRUCT) + text.size());
  const KEEP_MESSAGE_STRUCT head{recipient, ticket};
  std::memcpy(b.data(), &head, sizeof(head));
  std::memcpy(b.data() + sizeof(head), text.data(), text.size());
  return b;
}

// The build announcement and a login, as a client sends them; `after` follows the login
// record (a peer key, or whatever a test makes of it).
inline void SendSignIn(kavd::Hub& hub, kavd::Conn* c, uint32_t member, const char* password, int64_t nowMs = 0,
                       const std::string& after = {}) {
  const BUILD_STRUCT b{KAV_BUILD};
  Feed(hub, c, PK_BUILD, &b, sizeof(b), nowMs);
  LOGIN_STRUCT login{};
  login.number = static_cast<int32_t>(member);
  std::strncpy(login.password, password, sizeof login.password - 1);
  std::string payload(reinterpret_cast<const char*>(&login), sizeof(login));
  payload += after;
  Feed(hub, c, PK_LOGIN, payload.data(), payload.size(), nowMs);
}

}  // namespace hubrig
