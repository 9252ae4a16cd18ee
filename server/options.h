// Command-line options of kavd and of its admin commands.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/hub.h"
#include "server/patchport.h"
#include "server/password.h"

namespace kavd {

struct Options {
  std::string listen = "127.0.0.1";
  uint16_t port = 2600;             // 0: any free port (printed when ready)
  std::string data = "kavd-data";
  std::string store;                 // "postgresql://..." for a cluster; empty: DATA/kavd.db
  std::string signInKeyFile;         // empty: DATA/signin.key
  double signInCacheDays = 7;        // 0: no quick sign-in checks
  double nodeTimeout = 30;           // seconds before a silent cluster node is taken for dead
  // The hub's own settings are set straight into the hub's configuration.
  HubConfig hub;
  double idleTimeout = 300;          // seconds without a packet before a connection is dropped
  double helloTimeout = 10;          // seconds a new connection has to send its first packet
  unsigned hashThreads = 0;          // 0: one per processor
  bool quiet = false;
  // Log lines a stranger can cause, per kind of line and /24, per minute; 0: no limit.
  size_t logLinesPerMinute = 20;
  // SQLite: wait for the disk on every commit, so nothing acknowledged is lost to a power cut.
  bool sqliteFullSync = true;
  uint16_t patchPort = 2670;         // the patch listener; 0: any free port (printed when ready)
  PatchLimits patch;                 // its first-packet deadline is --hello-timeout's
  // Both listeners speak TLS with this certificate chain and key (PEM), read again on SIGHUP.
  std::string tlsCert, tlsKey;
  bool plain = false;                // both listeners in clear, for a TLS terminator in front
  bool plainPatches = false;         // the patch listener alone in clear, for patchers without TLS
  size_t handshakesPerMinute = HandshakeGate::kDefaultPerMinute;  // TLS handshakes begun per address, on each listener
};

// Takes the options it knows from args (in any order) and leaves the rest, in order, in *rest.
// False with *error set on a bad value or an unknown option.
bool ParseOptions(const std::vector<std::string>& args, Options* o, std::vector<std::string>* rest,
                  std::string* error);

// The data folder's files.
std::string DatabasePath(const Options& o);
std::string ControlPath(const Options& o);
std::string StoreLocation(const Options& o);
std::string SignInKeyPath(const Options& o);

extern const char kUsage[];

}  // namespace kavd
