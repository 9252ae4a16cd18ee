// Starts and stops a real kavd for the tests and the benchmark, and runs its admin commands.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kavd {

class KavdProcess {
 public:
  KavdProcess() = default;
  ~KavdProcess();
  KavdProcess(const KavdProcess&) = delete;
  KavdProcess& operator=(const KavdProcess&) = delete;

  // Runs `binary args...` and waits for its "listening" line. stderr goes to logFile when given
  // (else it is inherited).
  bool Start(const std::string& binary, const std::vector<std::string>& args, std::string* error,
             const std::string& logFile = "", int timeoutMs = 30000);
  // SIGTERM, then waits; SIGKILL after the timeout. Returns the exit status, or -1 when it had
  // to be killed or died of a signal.
  int Stop(int timeoutMs = 15000);

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  uint16_t port_ = 0;
};

// Runs a program to its end with `input` on its standard input; collects standard output.
// Returns the exit status, or -1 (could not run, killed after the timeout).
int RunProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& input,
               std::string* output, int timeoutMs = 30000);

// Writes a self-signed certificate for `host` (a DNS name, or an IPv4 address as its IP entry)
// and its EC key as PEM, valid from `fromDays` to `toDays` days from now (negative: the past).
bool WriteTestCertificate(const std::string& certFile, const std::string& keyFile, const std::string& host,
                          int fromDays = -1, int toDays = 30);

// A fresh private folder under the system's temporary folder; RemoveTree deletes it again.
std::string MakeTempDir(const char* prefix);
void RemoveTree(const std::string& path);

}  // namespace kavd
