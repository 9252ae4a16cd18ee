/*
 * Runs programs as child processes: a long-lived server whose port is read from its first line of
 * output, or a one-shot program fed input and read until it closes its output. Both build the
 * argument list, fork with close-on-exec pipes, wait with poll against a steady-clock deadline,
 * and end in the same reaping step, which kills a child that overstays. Helpers beside them make
 * and remove a scratch directory and write a self-signed certificate with its key.
 */
#include "server/kavd_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <thread>

namespace kavd {
namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The pointers borrow from binary and args, so both must outlive the result. Callers build it
// before fork, so the child need not allocate memory between fork and exec.
std::vector<char*> Argv(const std::string& binary, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Waits for pid to end within timeoutMs; kills it when it does not. Returns the exit status.
int Reap(pid_t pid, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  int status = 0;
  for (;;) {
    // Looking before the deadline check means a child that has already ended gives its real status
    // even when no time is left.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (NowMs() >= deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends soon, and it leaves no zombie behind.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

KavdProcess::~KavdProcess() { Stop(5000); }

// Expects no child running, since pid_ and out_ are overwritten. On false, error is set and no
// child is left.
bool KavdProcess::Start(const std::string& binary, const std::vector<std::string>& args, std::string* error,
                        const std::string& logFile, int timeoutMs) {
  int pipeOut[2];
  if (pipe2(pipeOut, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  std::vector<char*> argv = Argv(binary, args);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipeOut[1], 1);
    if (!logFile.empty()) {
      const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) dup2(log, 2);
    }
    execv(binary.c_str(), argv.data());
    // _exit skips the exit handlers and buffered output copied from the parent. After a failed
    // exec, Start reads end of file and reports status 127.
    _exit(127);
  }
  // While the parent held this end open, a child's death would not show as end of file and the
  // loop below would wait out its timeout.
  close(pipeOut[1]);
  if (pid_ < 0) {
    close(pipeOut[0]);
    *error = "fork failed";
    return false;
  }
  out_ = pipeOut[0];
  // The server prints "kavd listening on ADDR:PORT" once it takes connections.
  std::string line;
  const int64_t deadline = NowMs() + timeoutMs;
  while (line.find('\n') == std::string::npos) {
    pollfd p{out_, POLLIN, 0};
    const int64_t left = deadline - NowMs();
    // The check on left comes first because poll takes a negative timeout as waiting forever.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      *error = "kavd did not start in time";
      Stop(1000);
      return false;
    }
    char buf[256];
    const ssize_t n = read(out_, buf, sizeof(buf));
    if (n <= 0) {
      *error = "kavd exited with status " + std::to_string(Stop(1000));
      return false;
    }
    line.append(buf, static_cast<size_t>(n));
  }
  const size_t colon = line.rfind(':', line.find('\n'));
  port_ = colon == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
  if (port_ == 0) {
    *error = "unexpected first line: " + line;
    Stop(1000);
    return false;
  }
  // out_ stays open until Stop, so the server can still print without hitting a closed pipe.
  return true;
}

int KavdProcess::Stop(int timeoutMs) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  const int status = Reap(pid_, timeoutMs);
  // Makes a second Stop, such as the destructor's, return at once instead of signalling a pid the
  // system may have reused.
  pid_ = -1;
  if (out_ >= 0) close(out_);
  out_ = -1;
  return status;
}

int RunProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& input,
               std::string* output, int timeoutMs) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  std::vector<char*> argv = Argv(binary, args);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return -1;
  }
  // A child that exits without reading its input would otherwise kill this process at the write.
  // The setting is process-wide and stays.
  signal(SIGPIPE, SIG_IGN);
  ssize_t w = write(in[1], input.data(), input.size());  // small: fits the pipe
  (void)w;
  // Gives the child end of file on its input; its own copy of this end closed at exec.
  close(in[1]);
  output->clear();
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    const int64_t left = deadline - NowMs();
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[512];
    const ssize_t n = read(out[0], buf, sizeof(buf));
    if (n <= 0) break;
    output->append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  const int64_t left = deadline - NowMs();
  // With a timeout of 2000 ms and output ending after 300, the child has about 1700 left to exit;
  // past the deadline it gets 1.
  return Reap(pid, left > 0 ? static_cast<int>(left) : 1);
}

std::string MakeTempDir(const char* prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  std::vector<char> buf(templ.begin(), templ.end());
  // mkdtemp rewrites the X's in place and needs a terminated, writable buffer.
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return {};
  return buf.data();
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

}  // namespace kavd

namespace kavd {

// The days count from now and may be negative: -10 and -1 give a certificate that expired
// yesterday.
bool WriteTestCertificate(const std::string& certFile, const std::string& keyFile, const std::string& host,
                          int fromDays, int toDays) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key && cert;
  if (ok) {
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(time(nullptr)));
    X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(fromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(toDays) * 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    in_addr ip{};
    // An address goes in as a DNS name as well: Wine 8's check of the server's name compares
    // DNS entries only, where Windows also takes the IP entry.
    const std::string san = inet_pton(AF_INET, host.c_str(), &ip) == 1 ? "IP:" + host + ",DNS:" + host : "DNS:" + host;
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str());
    // Signing comes last because the signature covers the extension too. X509_add_ext stores a
    // copy, so ext is still freed here.
    ok = ext && X509_add_ext(cert, ext, -1) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
    X509_EXTENSION_free(ext);
  }
  FILE* c = ok ? fopen(certFile.c_str(), "w") : nullptr;
  FILE* k = ok ? fopen(keyFile.c_str(), "w") : nullptr;
  ok = c && k && PEM_write_X509(c, cert) == 1 && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (c) fclose(c);
  if (k) fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace kavd
