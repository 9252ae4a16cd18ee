// The KAV server a member types (host and port) and what the check of it found, in plain words.
// Window-free, so the rules are tested natively and fuzzed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace enrol {

// KAV.ini [Server] 1 is read into 100 bytes.
constexpr size_t kServerHostMax = 99;

// A host name or IPv4 address (letters, digits, dots and hyphens, no empty label) and a port
// of 1 to 65535, blanks around either ignored. False with *why for the member otherwise.
bool ParseServerChoice(const std::string& host, const std::string& port, std::string* hostOut, uint16_t* portOut,
                       std::string* why);

enum class ServerCheck { kOk, kNotFound, kRefused, kNotKav, kNotVerified };

// What the member is told; `detail` is the TLS layer's reason for kNotVerified.
std::string ServerCheckText(ServerCheck result, const std::string& host, uint16_t port, const std::string& detail);

}  // namespace enrol
