// Which server the patcher asks for updates. The client's choice wins: KAV.ini's [Server] (the
// host "1", its "Key" pin and "PatchPort") beside KAVPatch.exe, which the registration wizard
// and the "KAV Server..." dialog write; an install without one falls back on KAVPatch.ini's
// [Servers] 1 and [Server] Key, as patchers always read them, then on the build's defaults.
// kavd's patch listener has a port of its own (--patch-port, 2670 unless its operator moved
// it), which a client's sign-in port says nothing about: PatchPort names it when it is not 2670.
#pragma once
#include <cstdint>
#include <string>

struct PatchServer {
  std::string host;
  std::string key;        // hex SHA-256 of the server's public key; empty: the system's roots
  uint16_t port = 0;
  bool fromClient = false;  // KAV.ini named the host
};

// The server for the settings files in `folder`. `defaultHost` and `defaultKey` are the build's.
PatchServer FindPatchServer(const std::string& folder, const char* defaultHost, const char* defaultKey);
