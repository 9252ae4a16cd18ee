/*
 * Turns a typed host and port into checked values, and the outcome of a server check into a
 * sentence. ParseServerChoice judges the host first and the port second, so when both are wrong
 * the member reads about the host. It writes its two outputs only after both have passed, which
 * lets a caller rely on them being unchanged after a refusal. No state is kept between calls.
 */
#include "wizards/server_rules.h"

#include <cctype>

namespace enrol {

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  // A non-blank exists by now, so the last one is found too: " ab " gives first 1, last 2 and a
  // length of 2.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// isalnum is undefined for negative values, which a plain char above 127 can be; hence the cast.
bool HostChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; }

}  // namespace

bool ParseServerChoice(const std::string& host, const std::string& port, std::string* hostOut, uint16_t* portOut,
                       std::string* why) {
  const std::string h = Trimmed(host), p = Trimmed(port);
  if (h.empty()) {
    *why = "Please enter the KAV server's name or address.";
    return false;
  }
  // front() and back() need the non-empty h ensured above.
  bool valid = h.size() <= kServerHostMax && h.front() != '.' && h.back() != '.' && h.find("..") == std::string::npos;
  for (char c : h) valid = valid && HostChar(c);
  if (!valid) {
    *why = "That is not a server name or address. Use letters, digits, dots and hyphens, like kav.example.net.";
    return false;
  }
  unsigned long number = 0;
  // At most five digits keep the sum at 99999 or less, so it cannot overflow. Leading zeros count
  // too: 000002600 is refused.
  bool digits = !p.empty() && p.size() <= 5;
  for (char c : p) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!digits || number < 1 || number > 65535) {
    *why = "The port is a number from 1 to 65535 (KAV servers use 2600).";
    return false;
  }
  *hostOut = h;
  *portOut = static_cast<uint16_t>(number);
  return true;
}

std::string ServerCheckText(ServerCheck result, const std::string& host, uint16_t port, const std::string& detail) {
  const std::string where = host + ":" + std::to_string(port);
  switch (result) {
    case ServerCheck::kOk:
      return "Connected to the KAV server at " + where + ".";
    case ServerCheck::kNotFound:
      return "No server named " + host + " was found. Check the name.";
    case ServerCheck::kRefused:
      return "Nothing answered at " + where + ". Check the port, or try again later.";
    case ServerCheck::kNotKav:
      return "The server at " + where + " is not a KAV server.";
    case ServerCheck::kNotVerified:
      return "The identity of the server at " + where + " could not be verified" +
             (detail.empty() ? std::string(".") : ": " + detail + ".");
  }
  return std::string();
}

}  // namespace enrol
