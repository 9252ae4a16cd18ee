// kavd's event loop: one thread, epoll, non-blocking sockets; the hub does the protocol.
#pragma once
#include "server/options.h"

namespace kavd {

// Runs until SIGINT or SIGTERM. Returns the process exit code.
int RunServer(const Options& options);

// Sends one request to a running server's control socket and returns its answer line, or
// false when no server answers there.
bool ControlRequest(const Options& options, const std::string& request, std::string* answer);

}  // namespace kavd
