// scanfloor: what the socket calls alone cost here. One thread and one socket send the status
// request to every server of "q2serv.txt" (at most WINDOW unanswered at a time) and read the
// answers, with no parsing, no threads and no window: no scanner on this system can take less.
// For the scan benchmark (scanner/scan_bench.py), which prints it beside the scans.
//   scanfloor [WINDOW]
// Prints "answered=N seconds=S".
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "outside/tether/tether.h"
#include "scanner/q2list.h"
#include "scanner/q2query.h"

int main(int argc, char** argv) {
  const size_t window = argc > 1 && std::atoi(argv[1]) > 0 ? static_cast<size_t>(std::atoi(argv[1])) : 200;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  std::vector<sockaddr_in> servers;
  FILE* list = std::fopen("q2serv.txt", "rb");
  scout::ServerListReader reader([list]() { return list ? std::fgetc(list) : -1; });
  scout::ListEntry entry;
  while (reader.Next(&entry)) {
    sockaddr_in a = {};
    if (DS_Resolve(entry.host.c_str(), static_cast<unsigned short>(entry.port > 0 ? entry.port : 27910), &a))
      servers.push_back(a);
  }
  if (list) std::fclose(list);

  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return 1;
  const int room = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&room), sizeof room);
  const DWORD timeoutMs = 2000;  // a lost answer ends the run instead of hanging it
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
  std::vector<char> reply(scout::kReplySize);
  size_t sent = 0, answered = 0;
  while (answered < servers.size()) {
    for (; sent < servers.size() && sent - answered < window; ++sent)
      sendto(s, reinterpret_cast<const char*>(scout::kStatusRequest), sizeof scout::kStatusRequest, 0,
             reinterpret_cast<const sockaddr*>(&servers[sent]), sizeof servers[sent]);
    if (recv(s, reply.data(), static_cast<int>(reply.size()), 0) <= 0) break;
    ++answered;
  }
  QueryPerformanceCounter(&end);
  closesocket(s);
  std::printf("answered=%zu seconds=%.3f\n", answered,
              static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
  WSACleanup();
  return answered == servers.size() ? 0 : 1;
}
