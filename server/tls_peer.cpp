// The TLS servers the client's Windows tests meet on loopback (Wine has no Schannel server):
// one with a good certificate for 127.0.0.1, one expired, one for another host name, one that
// answers in clear as a server without TLS would, and one that sends noise. The good ones echo
// what they open, but for "kav", which greets (1070) as kavd does once it has read a build. Each listener's port and its key's SHA-256 go to DIR/peers.txt.
//   tls_peer DIR   runs until SIGTERM, or for kLifetimeSeconds at most
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "proto/wire.h"
#include "server/kavd_process.h"

namespace {

// A test run that dies without its clean-up step must not leave this behind for long.
constexpr unsigned kLifetimeSeconds = 900;

enum class Kind { kTls, kKav, kClear, kNoise };

struct Peer {
  Peer(const char* n, Kind k, int from, int to, const char* h) : name(n), kind(k), fromDays(from), toDays(to), host(h) {}
  std::string name;
  Kind kind;
  int fromDays, toDays;  // the certificate's validity around now
  std::string host;      // the certificate's name
  int listener = -1;
  uint16_t port = 0;
  SSL_CTX* ctx = nullptr;
  std::string pin;
};

int Listen(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(sa);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return -1;
  *port = ntohs(sa.sin_port);
  return fd;
}

std::string KeyPin(const std::string& certFile) {
  FILE* f = fopen(certFile.c_str(), "r");
  X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) fclose(f);
  unsigned char digest[32];
  unsigned len = 0;
  std::string hex;
  // Of the whole SubjectPublicKeyInfo, as `openssl pkey -pubin -outform der | openssl dgst
  // -sha256` gives it (X509_pubkey_digest would take the key's bits alone).
  unsigned char* der = nullptr;
  const int derLen = cert ? i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der) : -1;
  if (derLen > 0 && EVP_Digest(der, static_cast<size_t>(derLen), digest, &len, EVP_sha256(), nullptr) == 1) {
    for (unsigned i = 0; i < len; ++i) {
      char two[3];
      snprintf(two, sizeof(two), "%02x", digest[i]);
      hex += two;
    }
  }
  OPENSSL_free(der);
  X509_free(cert);
  return hex;
}

void Serve(const Peer& p, int fd) {
  timeval wait{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  char buf[4096];
  if (p.kind == Kind::kNoise) {
    for (size_t i = 0; i < sizeof(buf); ++i) buf[i] = static_cast<char>(i * 131 + 7);
    send(fd, buf, 300, MSG_NOSIGNAL);
  } else if (p.kind == Kind::kClear) {
    // A server in clear takes the hello for a frame of its own and answers with one.
    if (recv(fd, buf, sizeof(buf), 0) > 0) {
      uint8_t frame[64];
      const size_t n = wire::Encode(1000, nullptr, 0, frame, sizeof(frame));
      send(fd, frame, n, MSG_NOSIGNAL);
    }
  } else {
    SSL* ssl = SSL_new(p.ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      fprintf(stderr, "%s: %s %s\n", p.name.c_str(), SSL_get_version(ssl), SSL_get_cipher_name(ssl));
      int n;
      uint8_t greeting[16];
      const int greetingSize = static_cast<int>(wire::Encode(PK_GREETING, nullptr, 0, greeting, sizeof(greeting)));
      while ((n = SSL_read(ssl, buf, sizeof(buf))) > 0) {
        const bool greet = p.kind == Kind::kKav;
        if (greet ? SSL_write(ssl, greeting, greetingSize) != greetingSize : SSL_write(ssl, buf, n) != n) break;
      }
    }
    ERR_print_errors_fp(stderr);  // the log says why a client was let go
    SSL_free(ssl);
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tls_peer DIR\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string dir = argv[1];
  std::vector<Peer> peers = {{"good", Kind::kTls, -1, 30, "127.0.0.1"},
                             {"expired", Kind::kTls, -30, -1, "127.0.0.1"},
                             {"wronghost", Kind::kTls, -1, 30, "elsewhere.invalid"},
                             {"kav", Kind::kKav, -1, 30, "127.0.0.1"},
                             {"clear", Kind::kClear, 0, 0, ""},
                             {"noise", Kind::kNoise, 0, 0, ""}};
  std::string list;
  for (Peer& p : peers) {
    p.listener = Listen(&p.port);
    if (p.listener < 0) return 1;
    if (p.kind == Kind::kTls || p.kind == Kind::kKav) {
      const std::string cert = dir + "/" + p.name + ".pem", key = dir + "/" + p.name + ".key";
      p.ctx = SSL_CTX_new(TLS_server_method());
      if (!kavd::WriteTestCertificate(cert, key, p.host, p.fromDays, p.toDays) ||
          SSL_CTX_use_certificate_file(p.ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
          SSL_CTX_use_PrivateKey_file(p.ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
        return 1;
      p.pin = KeyPin(cert);
    }
    list += p.name + " " + std::to_string(p.port) + " " + (p.pin.empty() ? "-" : p.pin) + "\n";
  }
  // Written whole under another name first: a reader never sees half a list.
  const std::string path = dir + "/peers.txt";
  FILE* f = fopen((path + ".new").c_str(), "w");
  if (!f || fputs(list.c_str(), f) < 0 || fclose(f) != 0 || rename((path + ".new").c_str(), path.c_str()) != 0)
    return 1;
  for (const Peer& p : peers) {
    std::thread([&p] {
      for (;;) {
        const int fd = accept(p.listener, nullptr, nullptr);
        if (fd >= 0) std::thread(Serve, std::cref(p), fd).detach();
      }
    }).detach();
  }
  sleep(kLifetimeSeconds);
  return 0;
}
