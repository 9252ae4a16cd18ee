// A stand-in for Quake II game servers, for tests and the scan benchmark: each server is one
// UDP socket on loopback that answers the status request with the rules and players it was
// given, after a delay, or never. One thread serves them all, so a thousand cost one thread;
// a flooding server gets threads that do nothing but send, more of them than the one thread
// that reads, so that the asker's socket never runs dry.
// Builds natively and for Windows (the tests under Wine run it in-process).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakeq2 {

struct Player {
  std::string name;
  int frags = 0;
  int ping = 0;
};

struct Server {
  std::vector<std::pair<std::string, std::string>> rules;  // in reply order
  std::vector<Player> players;
  int delayMs = 0;      // before the answer is sent
  bool silent = false;  // never answers
  // Never answers either, but floods whoever asked with datagrams from another port, as a
  // hostile entry of the list can: the asker's socket never runs dry.
  bool flood = false;
  std::string raw;      // when set, sent as the whole reply instead of rules and players
};

// A typical server: hostname, map, game, maxclients and dmflags, with `players` players.
Server Typical(const std::string& hostname, const std::string& map, int players, int maxPlayers);

// The status reply: FF FF FF FF "print" LF, "\key\value..." LF, then `frags ping "name"` LF
// per player.
std::string StatusReply(const Server& server);

class Farm {
 public:
  Farm() = default;
  ~Farm() { Stop(); }
  Farm(const Farm&) = delete;
  Farm& operator=(const Farm&) = delete;

  // Opens one socket per server on 127.0.0.1: ports basePort, basePort + 1, ... or, with
  // basePort 0, ports the system picks. False (and nothing running) when a socket fails.
  bool Start(const std::vector<Server>& servers, uint16_t basePort = 0);
  void Stop();
  uint16_t Port(size_t index) const { return ports_[index]; }
  size_t Size() const { return ports_.size(); }
  // Status requests received so far, over all servers.
  size_t Requests() const { return requests_.load(); }
  // Datagrams the flooding servers have sent so far.
  size_t Flooded() const { return flooded_.load(); }

 private:
  void Run();
  void Flood(intptr_t from);

  std::vector<Server> servers_;
  std::vector<std::string> replies_;
  std::vector<intptr_t> sockets_;
  std::vector<uint16_t> ports_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> requests_{0};
  std::atomic<size_t> flooded_{0};
  std::thread thread_;
  // Whom the flood goes to (IPv4 and port, network order), added as requests come.
  std::mutex floodMutex_;
  std::vector<std::pair<uint32_t, uint16_t>> floodTargets_;
  std::vector<intptr_t> floodSockets_;
  std::vector<std::thread> floodThreads_;
};

}  // namespace fakeq2
