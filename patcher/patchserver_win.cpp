/*
 * Works out host, port and key from the two settings files, reading them afresh on each call and
 * keeping nothing between calls.
 */
#include "patcher/patchserver_win.h"

#include <windows.h>

#include <cstdlib>

#include "proto/patch/patchwire.h"

namespace {

std::string Read(const std::string& path, const char* section, const char* key) {
  // A missing file, section or key leaves this empty, and a longer value is cut to 255 characters.
  char value[256] = {};
  GetPrivateProfileStringA(section, key, "", value, sizeof value, path.c_str());
  std::string text(value);
  // Blanks around a value typed by hand are not part of it.
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

PatchServer FindPatchServer(const std::string& folder, const char* defaultHost, const char* defaultKey) {
  const std::string client = folder + "\\KAV.ini", patcher = folder + "\\KAVPatch.ini";
  PatchServer s;
  s.port = patchwire::kPort;
  s.host = Read(client, "Server", "1");
  // Set before NONE is replaced below, so a client host of NONE still skips KAVPatch.ini and gets
  // defaultHost.
  s.fromClient = !s.host.empty();
  if (s.fromClient) {
    s.key = Read(client, "Server", "Key");
    const long port = std::strtol(Read(client, "Server", "PatchPort").c_str(), nullptr, 10);
    // An absent or non-numeric PatchPort parses as 0 and, like 70000, leaves kPort standing.
    if (port > 0 && port <= 65535) s.port = static_cast<uint16_t>(port);
  } else {
    s.host = Read(patcher, "Servers", "1");
    s.key = Read(patcher, "Server", "Key");
    if (s.key.empty()) s.key = Read(client, "Server", "Key");
  }
  if (s.host.empty() || _stricmp(s.host.c_str(), "NONE") == 0) s.host = defaultHost;
  if (s.key.empty()) s.key = defaultKey;
  return s;
}
