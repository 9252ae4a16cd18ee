// q2fake: a farm of fake Quake II servers on loopback for the scan benchmark and manual runs.
//   q2fake --count 1000 [--base-port 27910] [--delay-ms 50] [--silent-percent 20]
//          [--players 8] [--list q2serv.txt]
// Writes the list of its servers ("127.0.0.1:port" CR LF), prints "ready" and serves until
// its standard input closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scanner/fakeq2/fake_q2.h"

int main(int argc, char** argv) {
  int count = 10, basePort = 0, delay = 0, silentPercent = 0, players = 4;
  const char* list = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--count") count = std::atoi(value);
    else if (name == "--base-port") basePort = std::atoi(value);
    else if (name == "--delay-ms") delay = std::atoi(value);
    else if (name == "--silent-percent") silentPercent = std::atoi(value);
    else if (name == "--players") players = std::atoi(value);
    else if (name == "--list") list = value;
    else {
      std::fprintf(stderr, "q2fake: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (count < 1 || count > 5000 || basePort < 0 || basePort + count > 65536) {
    std::fprintf(stderr, "q2fake: bad --count or --base-port\n");
    return 2;
  }
  static const char* const kNames[] = {"Rocket Arena", "Frag Factory", "Railgun Alley", "The Edge",
                                      "Lost Hallways", "Warehouse", "Tokay's Towers", "Sudden Death"};
  static const char* const kMaps[] = {"q2dm1", "q2dm2", "q2dm3", "q2dm8", "base1", "fact3", "city1", "ctf1"};
  std::vector<fakeq2::Server> servers;
  for (int i = 0; i < count; ++i) {
    // Names, maps and fill vary so a list of them looks like a real one; --players caps the fill.
    const int fill = players > 0 ? (i * 7) % (players + 1) : 0;
    fakeq2::Server s = fakeq2::Typical(std::string(kNames[i % 8]) + " #" + std::to_string(i + 1), kMaps[(i / 3) % 8],
                                       fill, 8 << (i % 3));
    s.delayMs = delay;
    // Spread the silent ones evenly through the list.
    s.silent = silentPercent > 0 && (i * silentPercent) / 100 != ((i + 1) * silentPercent) / 100;
    servers.push_back(s);
  }
  fakeq2::Farm farm;
  if (!farm.Start(servers, static_cast<uint16_t>(basePort))) {
    std::fprintf(stderr, "q2fake: could not open the sockets\n");
    return 1;
  }
  if (list) {
    FILE* f = std::fopen(list, "wb");
    if (!f) {
      std::fprintf(stderr, "q2fake: cannot write %s\n", list);
      return 1;
    }
    for (size_t i = 0; i < farm.Size(); ++i) std::fprintf(f, "127.0.0.1:%u\r\n", farm.Port(i));
    std::fclose(f);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, stdin)) {
  }
  farm.Stop();
  return 0;
}
