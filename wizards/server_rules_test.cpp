// The server a member types: what is taken, and what the member is told otherwise.
#include "wizards/server_rules.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of typed pairs through ParseServerChoice, then tries the host's length limit on its
// own. The accepted rows include both ends of the port range, 1 and 65535, and the refused ones
// the values just outside, 0 and 65536.
TEST(ServerChoice, TakesAHostAndPortAndExplainsTheRest) {
  struct Case {
    const char* host;
    const char* port;
    bool ok;
    const char* hostOut;
    uint16_t portOut;
    const char* why;  // the start of the reason
  } cases[] = {
      {"kav.example.net", "2600", true, "kav.example.net", 2600, ""},
      {"  10.0.0.9\t", " 65535 ", true, "10.0.0.9", 65535, ""},
      {"a-b.c1", "1", true, "a-b.c1", 1, ""},
      {"", "2600", false, "", 0, "Please enter"},
      {"   ", "2600", false, "", 0, "Please enter"},
      {"kav example", "2600", false, "", 0, "That is not"},
      {"kav..example", "2600", false, "", 0, "That is not"},
      {".kav", "2600", false, "", 0, "That is not"},
      {"kav:2600", "2600", false, "", 0, "That is not"},
      {"http://kav", "2600", false, "", 0, "That is not"},
      {"kav", "0", false, "", 0, "The port"},
      {"kav", "65536", false, "", 0, "The port"},
      {"kav", "000002600", false, "", 0, "The port"},
      {"kav", "26a", false, "", 0, "The port"},
      {"kav", "-1", false, "", 0, "The port"},
      {"kav", "", false, "", 0, "The port"},
  };
  for (const Case& c : cases) {
    // A host no row contains, so a write to the output during a refusal would show below.
    std::string host = "untouched", why;
    uint16_t port = 7;
    EXPECT_EQ(enrol::ParseServerChoice(c.host, c.port, &host, &port, &why), c.ok) << c.host << " " << c.port;
    if (c.ok) {
      EXPECT_EQ(host, c.hostOut);
      EXPECT_EQ(port, c.portOut);
    } else {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix; an empty why would fail it.
      EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
      EXPECT_EQ(host, "untouched");
    }
  }
  std::string host, why;
  uint16_t port = 0;
  // Both sides of the limit: 99 characters are taken and 100 refused.
  EXPECT_TRUE(enrol::ParseServerChoice(std::string(enrol::kServerHostMax, 'k'), "2600", &host, &port, &why));
  EXPECT_FALSE(enrol::ParseServerChoice(std::string(enrol::kServerHostMax + 1, 'k'), "2600", &host, &port, &why))
      << "longer than KAV.ini's field";
}

}  // namespace
