// The real kavd on a free loopback port, spoken to the way the client speaks to it. Every wait
// is a poll with a deadline; nothing sleeps for a fixed time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proto/records.h"
#include "proto/wire.h"
#include "server/fields.h"
#include "server/kavd_process.h"
#include "server/password.h"
#include "server/pgtest.h"
#include "server/store.h"
#include "testing/member_record.h"

namespace kavd {
namespace {

// A wait of this length ends as soon as the expected packet or close arrives, so its size costs
// time only when a check is about to fail.
constexpr int kWaitMs = 10000;

// Milliseconds on the steady clock, so setting the system time cannot stretch or cut a deadline.
// Only differences between two results mean something.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A decoded frame that owns its bytes. Recv reuses its buffer right after making one, so the
// payload has to be a copy.
struct Packet {
  uint16_t type = 0;
  std::vector<uint8_t> payload;
  // Reads the payload as a record of type T, which must be plain bytes. A short payload leaves the
  // rest of the record zero and a long one is cut at sizeof(T), so a wrong length does not show
  // here; tests that care check payload.size() first.
  template <typename T>
  T As() const {
    T t{};
    // The empty case is skipped because data() of an empty vector may be null, which memcpy must
    // not be given even for zero bytes.
    if (!payload.empty()) std::memcpy(&t, payload.data(), payload.size() < sizeof(T) ? payload.size() : sizeof(T));
    return t;
  }
};

// What the test client trusts: the certificate the fixture made, for the name 127.0.0.1.
class ClientTls {
 public:
  // A maxVersion of 0 leaves the library's highest protocol in place; other values cap what the
  // client offers.
  explicit ClientTls(const std::string& caFile, int maxVersion = 0) : ctx_(SSL_CTX_new(TLS_client_method())) {
    // With no callback the library's own verdict stands: a certificate that does not lead to
    // caFile makes SSL_connect fail, and the client reports handshaken() as false.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    // A read that finds only session tickets returns, rather than blocking for more.
    SSL_CTX_clear_mode(ctx_, SSL_MODE_AUTO_RETRY);
    // SSL_write writes to the socket without MSG_NOSIGNAL, so writing to a connection the server
    // has dropped would otherwise kill the whole test program. The setting holds for the process,
    // not just for this object.
    signal(SIGPIPE, SIG_IGN);
    // The certificate is self-signed, so it serves as its own trust anchor. This is an EXPECT
    // because a constructor cannot use ASSERT, which returns from the function.
    EXPECT_EQ(SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr), 1);
    if (maxVersion) SSL_CTX_set_max_proto_version(ctx_, maxVersion);
  }
  // Each SSL made from the context holds its own reference, so a fixture may replace its ClientTls
  // while older connections go on working.
  ~ClientTls() { SSL_CTX_free(ctx_); }
  SSL_CTX* get() const { return ctx_; }

 private:
  SSL_CTX* ctx_;
};

// One blocking connection to kavd, in clear or through TLS. Received bytes gather in buf_ and
// leave it as whole frames through Recv; closed_ records that the stream has ended. EndsWithin and
// SendUnder go round the TLS layer and the buffer to work on the bare socket.
class Client {
 public:
  // SSL_set_fd leaves the descriptor to its owner, so it is closed here after the SSL is freed. No
  // TLS goodbye is sent first: to the server the client simply vanishes.
  ~Client() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
  }
  // Through TLS when tls is given; a handshake the server breaks off leaves the client closed.
  bool Connect(uint16_t port, const char* from = nullptr, const ClientTls* tls = nullptr) {
    // The result tells only whether TCP connected. A refused handshake still returns true, with
    // handshaken() false, so that tests of refusals can tell the two apart.
    if (!ConnectTcp(port, from)) return false;
    if (!tls) return true;
    ssl_ = SSL_new(tls->get());
    SSL_set_fd(ssl_, fd_);
    SSL_set1_host(ssl_, "127.0.0.1");
    handshaken_ = SSL_connect(ssl_) == 1;
    // The error queue belongs to the thread, not to the connection. An entry left by this
    // handshake would make SSL_get_error misjudge a later read on another client.
    ERR_clear_error();
    // A failed handshake counts as a close, so ClosedWithin answers true at once and does not try
    // to read through a broken SSL.
    closed_ = !handshaken_;
    return true;
  }
  bool handshaken() const { return handshaken_; }
  SSL* ssl() const { return ssl_; }
  // From `from`, another loopback address, when given: how a second machine looks to kavd.
  bool ConnectTcp(uint16_t port, const char* from = nullptr) {
    // The tests run other programs while clients are open. Close-on-exec keeps those children from
    // inheriting the socket, which would hold the connection open after this client has closed it.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
      // The port stays 0, so the system picks a free one and only the source address is fixed.
      sockaddr_in local{};
      local.sin_family = AF_INET;
      if (fd_ < 0 || inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
          bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  }
  // Sends through TLS when there is a session, else straight to the socket. A failed ASSERT leaves
  // only this function: the test is marked failed but its body runs on.
  void SendRaw(const void* p, size_t n) {
    if (ssl_) ASSERT_EQ(SSL_write(ssl_, p, static_cast<int>(n)), static_cast<int>(n));
    else ASSERT_EQ(send(fd_, p, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
  }
  // Bytes on the socket under TLS, if any.
  void SendUnder(const void* p, size_t n) { ASSERT_EQ(send(fd_, p, n, MSG_NOSIGNAL), static_cast<ssize_t>(n)); }
  // Wraps the payload in one frame and sends it. The record goes out as it lies in memory, and an
  // Encode result of 0 means that no frame was made.
  void Send(uint16_t type, const void* payload = nullptr, size_t length = 0) {
    uint8_t frame[wire::kMaxFrame];
    const size_t n = wire::Encode(type, payload, length, frame, sizeof(frame));
    ASSERT_NE(n, 0u);
    SendRaw(frame, n);
  }
  void SendU32(uint16_t type, uint32_t v) { Send(type, &v, sizeof(v)); }
  // The next packet, or nothing when the deadline passes or the server closes.
  std::optional<Packet> Recv(int timeoutMs = kWaitMs) {
    // The deadline is fixed once, so a packet that arrives in many small pieces still gets
    // timeoutMs altogether and not per piece.
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
      wire::Frame f;
      // Decoding comes before waiting because one read can bring several frames. If the second
      // already sits in buf_, polling first could wait for a socket that stays quiet.
      const wire::Result r = wire::Decode(buf_, fill_, &f);
      if (r == wire::Result::kBad) return std::nullopt;
      if (r == wire::Result::kFrame) {
        // The payload is copied out before the buffer is moved down, so a pointer into buf_ is
        // still good when it is read.
        Packet p{f.type, std::vector<uint8_t>(f.payload, f.payload + f.length)};
        // What follows the frame moves to the front: with 50 bytes held and a frame of 20, the
        // other 30 become the start of the next decode. The ranges can overlap, hence memmove.
        std::memmove(buf_, buf_ + f.size, fill_ - f.size);
        fill_ -= f.size;
        return p;
      }
      pollfd pf{fd_, POLLIN, 0};
      const int64_t left = deadline - NowMs();
      // Bytes the TLS layer has already decrypted no longer make the socket readable, so poll
      // would sleep although data is at hand.
      const bool held = ssl_ && SSL_pending(ssl_) > 0;
      // The remaining time is tested before it reaches poll, since a negative timeout there means
      // waiting without end. A frame already in the buffer is returned even after the deadline,
      // because decoding came first.
      if (!held && (left <= 0 || poll(&pf, 1, static_cast<int>(left)) <= 0)) return std::nullopt;
      const ssize_t n = ssl_ ? ReadTls() : recv(fd_, buf_ + fill_, sizeof(buf_) - fill_, 0);
      if (n == -1) continue;  // a TLS record not yet whole
      if (n <= 0) {
        closed_ = true;
        return std::nullopt;
      }
      fill_ += static_cast<size_t>(n);
    }
  }
  // Takes the next packet whatever its type and marks the test failed if it is missing or of
  // another type. It does not stop the test: on a timeout the caller gets type 0 and an empty
  // payload, which As turns into a zeroed record. Since nothing is skipped, it also proves that no
  // other packet came first.
  Packet Expect(uint16_t type) {
    std::optional<Packet> p = Recv();
    EXPECT_TRUE(p.has_value()) << "waiting for " << type;
    if (!p) return {};
    EXPECT_EQ(p->type, type);
    return *p;
  }
  // True when the server closes the socket within the time, whatever it sends first (a TLS
  // alert, say).
  bool EndsWithin(int timeoutMs) {
    // Reads the bare socket and throws the bytes away, so it works without a finished handshake,
    // but the connection is of no use to Recv afterwards.
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
      pollfd pf{fd_, POLLIN, 0};
      const int64_t left = deadline - NowMs();
      if (left <= 0 || poll(&pf, 1, static_cast<int>(left)) <= 0) return false;
      char sink[512];
      // An orderly end (0) and a reset (-1) both count. Which one comes can depend on whether the
      // server closed with our bytes still unread.
      if (recv(fd_, sink, sizeof(sink), 0) <= 0) return true;
    }
  }
  // True when the server closes the connection within the time.
  bool ClosedWithin(int timeoutMs) {
    // Packets that arrive before the close are read and dropped, so call this after the packets a
    // test wants to see. The flag is set by Recv or by a failed handshake, never by this loop
    // itself.
    const int64_t deadline = NowMs() + timeoutMs;
    while (!closed_ && NowMs() < deadline) Recv(static_cast<int>(deadline - NowMs()));
    return closed_;
  }

 private:
  // Turns an SSL_read result into what Recv expects: a positive count of bytes, -1 to try again, 0
  // for an ended or broken stream. A TLS 1.3 session ticket is the usual reason for -1: the socket
  // was readable, yet no application data came of it.
  ssize_t ReadTls() {
    const int n = SSL_read(ssl_, buf_ + fill_, static_cast<int>(sizeof(buf_) - fill_));
    if (n > 0) return n;
    // The reason must be asked for before the error queue is cleared, because SSL_get_error looks
    // at that queue too.
    const bool more = SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ;
    ERR_clear_error();
    return more ? -1 : 0;
  }
  SSL* ssl_ = nullptr;
  // Stays false on a connection in clear.
  bool handshaken_ = false;
  int fd_ = -1;
  // Recv reads only when no whole frame is held. With frames of at most kMaxFrame that leaves room
  // for about three more, so the read length does not fall to 0, which would look like a close.
  uint8_t buf_[wire::kMaxFrame * 4];
  // Number of bytes at the front of buf_ that have not yet been returned as packets.
  size_t fill_ = 0;
  bool closed_ = false;
};

// Builds a signup record. The zip and area codes are fixed fillers; no test here checks them.
USER_INFO_STRUCT Record(const std::string& nick, const std::string& email, const std::string& password,
                        const std::string& first = "", const std::string& last = "") {
  USER_INFO_STRUCT r = testrec::Person(0, nick.c_str(), email.c_str(), first.c_str(), last.c_str());
  testrec::Put(r.password, password.c_str());
  r.zipCode = 78701;
  r.areaCode = 512;
  return r;
}

// Builds a login record from a zeroed struct. At most 12 bytes of the password are copied: "pass1"
// is followed by zeros, while the 12 characters "pass1pass1pa" leave no terminator within those 12
// bytes, which LoginRefusals relies on.
LOGIN_STRUCT Login(uint32_t number, const std::string& password) {
  LOGIN_STRUCT l{};
  l.number = static_cast<int32_t>(number);
  std::memcpy(l.password, password.data(), password.size() < 12 ? password.size() : 12);
  return l;
}

// Gives each test its own temporary folder, certificate and running kavd, so member numbers and
// limits start afresh. The helpers build on each other: Connect does TLS, Greeted adds the build
// check, SignedIn adds the login. Tests of start options call RestartServer first and connect
// afterwards.
class KavdTest : public ::testing::Test {
 protected:
  // The certificate has to exist before both the client context and the server, which read it. A
  // fatal failure here skips the test body, but TearDown still runs.
  void SetUp() override {
    dir_ = MakeTempDir("kavd-test");
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(WriteTestCertificate(CertFile(), dir_ + "/key.pem", "127.0.0.1"));
    tls_ = std::make_unique<ClientTls>(CertFile());
    StartServer();
  }
  void TearDown() override {
    // Each test that leaves its server running thereby also checks a clean shutdown with whatever
    // connections it left open.
    if (running_) EXPECT_EQ(server_.Stop(), 0) << "kavd must stop cleanly on SIGTERM";
    RemoveTree(dir_);
  }
  std::vector<std::string> CommonArgs() const {
    // Shared by the server and the admin command so that both work on the same data folder. The
    // low iteration count keeps password hashing quick, and the base number is why the first
    // member in these tests is 10000.
    return {"--data", dir_ + "/data", "--hash-iterations", "1000", "--base-number", "10000"};
  }
  std::string CertFile() const { return dir_ + "/cert.pem"; }
  // Kept out of CommonArgs because the admin command and the tests of --plain must run without
  // them.
  std::vector<std::string> TlsArgs() const { return {"--tls-cert", CertFile(), "--tls-key", dir_ + "/key.pem"}; }
  void StartServer(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = CommonArgs();
    // Port 0 lets the system choose a free port, so tests can run side by side; server_.port()
    // tells which it became. Build 146 is the oldest one let in, the edge that
    // BuildCheckGreetsOrTurnsAway probes.
    args.insert(args.end(), {"--port", "0", "--min-build", "146"});
    const std::vector<std::string> tls = TlsArgs();
    args.insert(args.end(), tls.begin(), tls.end());
    args.insert(args.end(), extra.begin(), extra.end());
    std::string error;
    // On failure running_ stays false, so TearDown does not try to stop a server that never came
    // up.
    ASSERT_TRUE(server_.Start(KAVD_PATH, args, &error)) << error;
    running_ = true;
  }
  // Keeps the data folder, so members survive, but the new process usually has another port.
  // Clients made before the call belong to the old process.
  void RestartServer(std::vector<std::string> extra = {}) {
    ASSERT_EQ(server_.Stop(), 0);
    // Cleared before the new start: should that fail, TearDown must not expect a clean stop from
    // it.
    running_ = false;
    StartServer(extra);
  }
  // Runs `kavd admin` with the common options ahead of the command's own words and returns its
  // exit status. Trailing newlines are stripped so tests can compare the output as bare text; out
  // must not be null. Passwords go in through standard input.
  int Admin(std::vector<std::string> args, const std::string& input, std::string* out) {
    std::vector<std::string> all = {"admin"};
    std::vector<std::string> common = CommonArgs();
    all.insert(all.end(), common.begin(), common.end());
    all.insert(all.end(), args.begin(), args.end());
    const int rc = RunProgram(KAVD_PATH, all, input, out);
    while (!out->empty() && out->back() == '\n') out->pop_back();
    return rc;
  }

  std::unique_ptr<Client> Connect(const char* from = nullptr) {
    auto c = std::make_unique<Client>();
    // Checks only that TCP connected. Tests of refused handshakes use this helper too and look at
    // handshaken() themselves.
    EXPECT_TRUE(c->Connect(server_.port(), from, tls_.get()));
    return c;
  }
  // A connection past the build check, as the client is when the greeting arrives.
  std::unique_ptr<Client> Greeted(const char* from = nullptr) {
    auto c = Connect(from);
    c->Send(PK_BUILD, &KAV_BUILD, sizeof(KAV_BUILD));
    // Taking the greeting here leaves the next packet to be the answer to the test's own request.
    c->Expect(PK_GREETING);
    return c;
  }
  // Returns the new member's number from the reply; 0 means the signup was refused.
  uint32_t Signup(Client* c, const USER_INFO_STRUCT& r) {
    c->Send(PK_SIGNUP, &r, sizeof(r));
    const Packet p = c->Expect(PK_SIGNUP);
    EXPECT_GE(p.payload.size(), 4u);
    return p.As<uint32_t>();
  }
  // Signs up over a connection of its own, which closes on return. The server may notice that
  // close a little later, so tests that count unsigned connections use AdminMember instead.
  // Without an e-mail it is made from the nickname.
  uint32_t NewMember(const std::string& nick, const std::string& password = "pass1", const std::string& email = "",
                     const std::string& first = "", const std::string& last = "", uint8_t privacy = 0) {
    auto c = Greeted();
    USER_INFO_STRUCT r = Record(nick, email.empty() ? nick + "@example.com" : email, password, first, last);
    r.reserved[0] = privacy;
    return Signup(c.get(), r);
  }
  // Returns the type of the reply, or 0 when none came. It does not fail the test by itself, so it
  // serves for accepted and refused logins alike.
  uint16_t TryLogin(Client* c, uint32_t number, const std::string& password) {
    const LOGIN_STRUCT l = Login(number, password);
    c->Send(PK_LOGIN, &l, sizeof(l));
    std::optional<Packet> p = c->Recv();
    return p ? p->type : 0;
  }
  // Reads no further than the acceptance. Events delivered at sign-in stay queued for the test's
  // next Expect.
  std::unique_ptr<Client> SignedIn(uint32_t number, const std::string& password = "pass1",
                                   const char* from = nullptr) {
    auto c = Greeted(from);
    EXPECT_EQ(TryLogin(c.get(), number, password), PK_LOGIN_ACCEPTED);
    return c;
  }
  // The address the server reports for a member; a round trip also proves everything sent
  // before it has been handled.
  uint32_t AddressOf(Client* asker, uint32_t number) {
    // The reply must be the very next packet, so tests also call this to show that an earlier
    // request was left unanswered or that no event was waiting. The address is in network byte
    // order, and 0 stands for a member who is offline or unknown.
    asker->SendU32(PK_ADDRESS_REQUEST, number);
    const Packet p = asker->Expect(PK_ADDRESS_INFO);
    const IP_INFO_STRUCT info = p.As<IP_INFO_STRUCT>();
    EXPECT_EQ(info.number, number);
    return info.address;
  }

  // A member made by the admin command, so no connection of the test is left behind.
  uint32_t AdminMember(const std::string& password = "pass1") {
    std::string out;
    EXPECT_EQ(Admin({"create"}, password + "\n", &out), 0);
    // Output that is not a number gives 0.
    return static_cast<uint32_t>(std::strtoul(out.c_str(), nullptr, 10));
  }

  std::string dir_;
  std::unique_ptr<ClientTls> tls_;
  KavdProcess server_;
  // True from a successful start until a successful stop; TearDown stops the server only while it
  // is set.
  bool running_ = false;
};

// The single byte 146 would pass if the server padded it with zeros. The test pins the stricter
// reading: an incomplete record counts as build 0 and is turned away.
TEST_F(KavdTest, BuildCheckGreetsOrTurnsAway) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    uint16_t want;
  } cases[] = {
      {"current build", {146, 0, 0, 0}, PK_GREETING},
      {"newer build", {147, 0, 0, 0}, PK_GREETING},
      {"older build", {145, 0, 0, 0}, PK_OUTDATED},
      {"short record reads as build 0", {146}, PK_OUTDATED},
      {"no record", {}, PK_OUTDATED},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh connection, since the server closes the ones it turns away.
    auto client = Connect();
    client->Send(PK_BUILD, c.payload.data(), c.payload.size());
    std::optional<Packet> p = client->Recv();
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->type, c.want) << c.name;
    if (c.want == PK_OUTDATED) EXPECT_TRUE(client->ClosedWithin(kWaitMs)) << c.name;
  }
}

TEST_F(KavdTest, SignupThenLogin) {
  auto c = Greeted();
  const uint32_t first = Signup(c.get(), Record("alpha", "alpha@example.com", "pass1"));
  EXPECT_EQ(first, 10000u);
  EXPECT_EQ(NewMember("beta"), 10001u);
  // The client signs in on the connection it signed up on.
  EXPECT_EQ(TryLogin(c.get(), first, "pass1"), PK_LOGIN_ACCEPTED);
}

// The two arrays run in parallel. An empty payload means "send logins[i]"; the empty login at
// index 4 only holds the place of the short record, whose three bytes are sent as they are.
TEST_F(KavdTest, LoginRefusals) {
  const uint32_t n = NewMember("alpha", "pass1");
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
  } cases[] = {
      {"wrong password", {}},
      {"password in another case", {}},
      {"unknown member", {}},
      {"member number 0", {}},
      {"short record", {1, 2, 3}},
      {"password without terminator", {}},
  };
  const LOGIN_STRUCT logins[] = {Login(n, "pass2"), Login(n, "PASS1"), Login(n + 50, "pass1"), Login(0, "pass1"), {},
                                 Login(n, "pass1pass1pa")};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    auto c = Greeted();
    if (cases[i].payload.empty()) c->Send(PK_LOGIN, &logins[i], sizeof(logins[i]));
    else c->Send(PK_LOGIN, cases[i].payload.data(), cases[i].payload.size());
    std::optional<Packet> p = c->Recv();
    ASSERT_TRUE(p) << cases[i].name;
    EXPECT_EQ(p->type, PK_LOGIN_REFUSED) << cases[i].name;
    // Refused, the connection stays open for another try.
    EXPECT_EQ(TryLogin(c.get(), n, "pass1"), PK_LOGIN_ACCEPTED) << cases[i].name;
  }
}

// The cases share one connection, so a refused signup must leave it usable. The good record comes
// last and gets 10000, the first number, which shows that the four refusals used none up.
TEST_F(KavdTest, SignupRefusesMalformedRecords) {
  auto c = Greeted();
  USER_INFO_STRUCT shortPassword = Record("a", "a@x", "abc");
  USER_INFO_STRUCT unterminatedNick = Record("a", "a@x", "pass1");
  // Overwrites the whole field, its terminating zero included, so the server has to notice that
  // the text never ends.
  std::memset(unterminatedNick.nick, 'n', sizeof(unterminatedNick.nick));
  USER_INFO_STRUCT unterminatedPassword = Record("a", "a@x", "");
  std::memset(unterminatedPassword.password, 'p', sizeof(unterminatedPassword.password));
  const USER_INFO_STRUCT good = Record("a", "a@x", "pass");
  struct Case {
    const char* name;
    const void* data;
    size_t size;
    uint32_t want;
  } cases[] = {
      {"password of 3 characters", &shortPassword, sizeof(shortPassword), 0},
      {"nickname without terminator", &unterminatedNick, sizeof(unterminatedNick), 0},
      {"password without terminator", &unterminatedPassword, sizeof(unterminatedPassword), 0},
      {"record cut short", &good, sizeof(good) - 1, 0},
      {"password of 4 characters", &good, sizeof(good), 10000},
  };
  for (const Case& k : cases) {
    c->Send(PK_SIGNUP, k.data, k.size);
    const Packet p = c->Expect(PK_SIGNUP);
    EXPECT_EQ(p.As<uint32_t>(), k.want) << k.name;
  }
}

// Shows silence without waiting for it: after the requests that must be ignored comes a build
// packet, which is answered. Had one of them been answered as well, that reply would arrive before
// the greeting and fail the check.
TEST_F(KavdTest, MemberRequestsNeedSignIn) {
  const uint32_t n = NewMember("alpha");
  auto c = Connect();
  // Before the build check even login and signup are ignored.
  const LOGIN_STRUCT l = Login(n, "pass1");
  c->Send(PK_LOGIN, &l, sizeof(l));
  const USER_INFO_STRUCT r = Record("x", "x@x", "pass1");
  c->Send(PK_SIGNUP, &r, sizeof(r));
  c->Send(PK_BUILD, &KAV_BUILD, sizeof(KAV_BUILD));
  EXPECT_EQ(c->Expect(PK_GREETING).type, PK_GREETING);
  // Greeted but not signed in: nothing about members comes back.
  SEARCH_INFO_STRUCT q{};
  q.number = n;
  c->SendU32(PK_ADDRESS_REQUEST, n);
  c->SendU32(PK_INFO_REQUEST, n);
  c->Send(PK_SEARCH, &q, sizeof(q));
  c->Send(PK_EVENTS_REQUEST);
  // The second build packet is only a marker that everything before it has been handled.
  c->Send(PK_BUILD, &KAV_BUILD, sizeof(KAV_BUILD));
  EXPECT_EQ(c->Expect(PK_GREETING).type, PK_GREETING);
}

TEST_F(KavdTest, AMembersPeerKeyComesWithItsAddressAndOlderLoginsGetTodaysAnswer) {
  const uint32_t a = NewMember("alpha");
  const uint32_t b = NewMember("beta");
  auto ca = SignedIn(a);
  // Returns the raw payload, because its length is what tells an answer with a key from one
  // without.
  auto answer = [&] {
    ca->SendU32(PK_ADDRESS_REQUEST, b);
    return ca->Expect(PK_ADDRESS_INFO).payload;
  };
  std::string key(kPeerKeySize, '\0');
  // The bytes run down 0xF0, 0xEF, 0xEE and so on, so a key that was shifted, reversed or cut
  // short would not compare equal.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(0xF0 - i);
  {
    auto cb = Greeted();
    const LOGIN_STRUCT l = Login(b, "pass1");
    std::string login(reinterpret_cast<const char*>(&l), sizeof(l));
    // The key follows straight after the fixed login record. The longer packet is how a client
    // offers a key.
    login += key;
    cb->Send(PK_LOGIN, login.data(), login.size());
    ASSERT_EQ(cb->Expect(PK_LOGIN_ACCEPTED).type, PK_LOGIN_ACCEPTED);
    const std::vector<uint8_t> got = answer();
    ASSERT_EQ(got.size(), kAddressWithKeySize);
    // The answer has the same shape: the fixed address record first, then the key exactly as it
    // was sent.
    EXPECT_EQ(std::string(got.begin() + sizeof(IP_INFO_STRUCT), got.end()), key);
  }
  // Signed in as today's clients do: the answer is exactly today's 8 bytes.
  auto cb = SignedIn(b);
  // The member signed in with a key a moment ago. The short answer shows that the key went with
  // that sign-in and is not kept for the next.
  const std::vector<uint8_t> got = answer();
  ASSERT_EQ(got.size(), sizeof(IP_INFO_STRUCT));
  IP_INFO_STRUCT info;
  std::memcpy(&info, got.data(), sizeof(info));
  EXPECT_EQ(info.number, b);
  EXPECT_EQ(info.address, htonl(INADDR_LOOPBACK));
}

TEST_F(KavdTest, AddressIsWhatTheServerSeesWhileOnline) {
  const uint32_t a = NewMember("alpha");
  const uint32_t b = NewMember("beta");
  auto ca = SignedIn(a);
  {
    auto cb = SignedIn(b);
    EXPECT_EQ(AddressOf(ca.get(), b), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(AddressOf(cb.get(), a), htonl(INADDR_LOOPBACK));
  }
  // b's connection is gone: its address turns 0 as soon as the server notices.
  const int64_t deadline = NowMs() + kWaitMs;
  // Starts at a value other than 0 so that the loop runs at least once. Each turn is a full round
  // trip to the server, which paces the loop without a sleep.
  uint32_t address = 1;
  while (address != 0 && NowMs() < deadline) address = AddressOf(ca.get(), b);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(AddressOf(ca.get(), b + 100), 0u) << "unknown members look offline";
}

// The two members differ in the privacy flag: gamma keeps the default 0 and her e-mail comes back
// empty, while beta shares hers and it is filled in.
TEST_F(KavdTest, UserInformationReply) {
  const uint32_t a = NewMember("alpha");
  const uint32_t b = NewMember("beta", "pass1", "beta@example.com", "Bea", "Tee", kPrivacyShareEmail);
  const uint32_t quiet = NewMember("gamma", "pass1", "gamma@example.com", "Gam", "Ma");
  auto c = SignedIn(a);
  c->SendU32(PK_INFO_REQUEST, quiet);
  EXPECT_STREQ(c->Expect(PK_INFO_REPLY).As<SEARCH_INFO_STRUCT>().email, "") << "e-mail private unless shared";
  c->SendU32(PK_INFO_REQUEST, b);
  const Packet p = c->Expect(PK_INFO_REPLY);
  // Checked before As, which would pad a short reply with zeros and hide the fault.
  ASSERT_EQ(p.payload.size(), sizeof(SEARCH_INFO_STRUCT));
  const SEARCH_INFO_STRUCT s = p.As<SEARCH_INFO_STRUCT>();
  EXPECT_EQ(s.number, b);
  EXPECT_STREQ(s.nick, "beta");
  EXPECT_STREQ(s.email, "beta@example.com");
  EXPECT_STREQ(s.firstName, "Bea");
  EXPECT_STREQ(s.lastName, "Tee");
  // An unknown member gets no reply: the next answer is the one to the next request.
  c->SendU32(PK_INFO_REQUEST, b + 100);
  // The address answer must come next, so a reply to the unknown number would be caught here.
  EXPECT_EQ(AddressOf(c.get(), a), htonl(INADDR_LOOPBACK));
}

TEST_F(KavdTest, SearchSendsEachMatchThenDone) {
  const uint32_t ann = NewMember("Annie", "pass1", "ann@example.com", "Ann", "Lee");
  const uint32_t bob = NewMember("Bobcat", "pass1", "bob@example.com", "Bob", "Lee", kPrivacyShareEmail);
  auto c = SignedIn(ann);
  // Collects the member numbers in the order they arrive until the done packet. Comparing whole
  // vectors therefore checks order as well as content: the search for "lee" must give ann before
  // bob.
  auto search = [&](SEARCH_INFO_STRUCT q) {
    c->Send(PK_SEARCH, &q, sizeof(q));
    std::vector<uint32_t> found;
    for (;;) {
      std::optional<Packet> p = c->Recv();
      if (!p || p->type == PK_SEARCH_DONE) break;
      EXPECT_EQ(p->type, PK_SEARCH_RESULT);
      EXPECT_EQ(p->payload.size(), sizeof(SEARCH_INFO_STRUCT));
      found.push_back(p->As<SEARCH_INFO_STRUCT>().number);
    }
    return found;
  };
  SEARCH_INFO_STRUCT byEmail{};
  // Other capitals than at signup: the match must ignore case.
  SetField(byEmail.email, "BOB@example.COM");
  EXPECT_EQ(search(byEmail), std::vector<uint32_t>{bob});
  SEARCH_INFO_STRUCT byLast{};
  SetField(byLast.lastName, "lee");
  EXPECT_EQ(search(byLast), (std::vector<uint32_t>{ann, bob}));
  SEARCH_INFO_STRUCT byNumber{};
  byNumber.number = ann;
  EXPECT_EQ(search(byNumber), std::vector<uint32_t>{ann});
  // A query with no field filled in must find nobody, not everybody.
  EXPECT_EQ(search(SEARCH_INFO_STRUCT{}), std::vector<uint32_t>{});
}

TEST_F(KavdTest, SearchResultsAreCapped) {
  {
    // Written beside the running server, as the admin command does, only faster.
    SqliteStore store;
    std::string error;
    ASSERT_TRUE(store.Open(dir_ + "/data/kavd.db", &error)) << error;
    // One hash serves the 55 members, so the costly step runs once.
    const std::string hash = HashPassword("pass1", 1000);
    for (int i = 0; i < 55; ++i)
      ASSERT_NE(store.CreateMember(Record("clone" + std::to_string(i), "c@x", ""), hash, 0, 10000), 0u);
  }
  // The database was empty, so the first clone got the base number 10000 and can sign in with the
  // shared password.
  auto c = SignedIn(10000);
  SEARCH_INFO_STRUCT q{};
  SetField(q.nick, "clone");
  c->Send(PK_SEARCH, &q, sizeof(q));
  size_t results = 0;
  // Stops at the first packet that is not a result. Of the 55 matches only 50 may be sent.
  for (std::optional<Packet> p = c->Recv(); p && p->type == PK_SEARCH_RESULT; p = c->Recv()) ++results;
  EXPECT_EQ(results, 50u);
}

TEST_F(KavdTest, StoredSystemMessageArrivesAtSignIn) {
  const uint32_t n = NewMember("alpha");
  std::string out;
  // The words after the options are joined with blanks: "Welcome aboard" is 14 characters, and
  // with its terminating zero makes the 15 bytes checked below.
  ASSERT_EQ(Admin({"message", std::to_string(n), "--from", "42", "Welcome", "aboard"}, "", &out), 0);
  EXPECT_EQ(out, "stored");
  auto c = Greeted();
  EXPECT_EQ(TryLogin(c.get(), n, "pass1"), PK_LOGIN_ACCEPTED);
  const Packet p = c->Expect(PK_EVENT_NOTICE);
  ASSERT_EQ(p.payload.size(), sizeof(EVENT_NOTICE_STRUCT) + 15);
  const EVENT_NOTICE_STRUCT e = p.As<EVENT_NOTICE_STRUCT>();
  EXPECT_EQ(e.type, PK_SYSTEM_MESSAGE);
  EXPECT_EQ(e.length, 15);
  EXPECT_EQ(e.sender, 42u);
  // A FILETIME counts steps of 100 ns from the year 1601. 130000000000000000 of them are about 412
  // years, so the bound lies near the end of 2012, and a time in seconds or milliseconds since
  // 1970 would fall far below it.
  EXPECT_GT(e.time, 130000000000000000ull) << "a FILETIME of this century";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.payload.data()) + 20), "Welcome aboard");
  EXPECT_EQ(p.payload.back(), 0);
  // Delivered once: the next sign-in brings nothing.
  c.reset();
  auto again = SignedIn(n);
  // A repeated event would arrive before the address answer and fail this call.
  EXPECT_EQ(AddressOf(again.get(), n), htonl(INADDR_LOOPBACK));
}

TEST_F(KavdTest, EventsRequestDeliversWhatWaits) {
  const uint32_t n = NewMember("alpha");
  // Signed in before the events are stored, so the delivery at sign-in is already past and only a
  // request can bring them.
  auto c = SignedIn(n);
  {
    // Stored behind the server's back, as another writer of the database would.
    SqliteStore store;
    std::string error;
    ASSERT_TRUE(store.Open(dir_ + "/data/kavd.db", &error)) << error;
    // The explicit length keeps the terminating zero in the string; built from the literal alone
    // it would stop before it.
    ASSERT_GT(store.AddEvent(n, PK_SYSTEM_MESSAGE, 0, NowFiletime(), std::string("first\0", 6)), 0);
    ASSERT_GT(store.AddEvent(n, PK_MESSAGE, 5, NowFiletime(), std::string("second\0", 7)), 0);
  }
  c->Send(PK_EVENTS_REQUEST);
  // Events must come in the order they were stored.
  const Packet one = c->Expect(PK_EVENT_NOTICE);
  const Packet two = c->Expect(PK_EVENT_NOTICE);
  EXPECT_EQ(one.As<EVENT_NOTICE_STRUCT>().type, PK_SYSTEM_MESSAGE);
  EXPECT_EQ(two.As<EVENT_NOTICE_STRUCT>().type, PK_MESSAGE);
  EXPECT_EQ(two.As<EVENT_NOTICE_STRUCT>().sender, 5u);
  c->Send(PK_EVENTS_REQUEST);
  EXPECT_EQ(AddressOf(c.get(), n), htonl(INADDR_LOOPBACK)) << "nothing left to deliver";
  // A message stored while the member is online is delivered at once.
  std::string out;
  ASSERT_EQ(Admin({"message", std::to_string(n), "right", "now"}, "", &out), 0);
  // The word tells which way the message went: "delivered" for a member who is online, "stored"
  // for one who is not.
  EXPECT_EQ(out, "delivered");
  EXPECT_EQ(c->Expect(PK_EVENT_NOTICE).As<EVENT_NOTICE_STRUCT>().type, PK_SYSTEM_MESSAGE);
}

TEST_F(KavdTest, BroadcastReachesTheSignedIn) {
  const uint32_t a = NewMember("alpha");
  const uint32_t b = NewMember("beta");
  auto ca = SignedIn(a);
  auto cb = SignedIn(b);
  auto greeted = Greeted();
  std::string out;
  ASSERT_EQ(Admin({"broadcast", "Server", "going", "down"}, "", &out), 0);
  // The count covers the two signed-in members and leaves out the connection that was only
  // greeted.
  EXPECT_EQ(out, "2");
  for (Client* c : {ca.get(), cb.get()}) {
    const Packet p = c->Expect(PK_SERVER_MESSAGE);
    ASSERT_FALSE(p.payload.empty());
    EXPECT_EQ(p.payload.back(), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.payload.data()), "Server going down");
  }
  greeted->Send(PK_BUILD, &KAV_BUILD, sizeof(KAV_BUILD));
  EXPECT_EQ(greeted->Expect(PK_GREETING).type, PK_GREETING) << "the unsigned connection got nothing before";
}

// Covers both limits of the password length seen here: 3 and 10 characters are refused, 5 and 7
// are taken.
TEST_F(KavdTest, AdminCreatesMembers) {
  std::string out;
  ASSERT_EQ(Admin({"create", "--number", "555", "--nick", "admin", "--email", "root@example.com"}, "hunter2\n", &out),
            0);
  EXPECT_EQ(out, "555");
  EXPECT_NE(Admin({"create", "--number", "555"}, "hunter2\n", &out), 0) << "number taken";
  EXPECT_NE(Admin({"create"}, "abc\n", &out), 0) << "password too short";
  EXPECT_NE(Admin({"create"}, "abcdefghij\n", &out), 0) << "password too long";
  EXPECT_NE(Admin({"message", "556", "hello"}, "", &out), 0) << "no such member";
  auto c = SignedIn(555, "hunter2");
  ASSERT_EQ(Admin({"create"}, "pass1\n", &out), 0);
  // Creating 555 by hand does not move the sequence, and the refused attempts used no number, so
  // the first automatic one is still the base number.
  EXPECT_EQ(out, "10000");
  // The database file is the server's alone.
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/data/kavd.db").c_str(), &st), 0);
  // The mask 077 picks out the rights of group and others; none may be set.
  EXPECT_EQ(st.st_mode & 077, 0u);
  ASSERT_EQ(stat((dir_ + "/data/kavd.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// Invalid bytes must close their connection, whereas an unfinished frame is merely one that has
// yet to arrive and must not. After each case a fresh member signs in to show that the server
// still works.
TEST_F(KavdTest, BadInputDropsOnlyThatConnection) {
  const uint32_t n = NewMember("alpha");
  const uint8_t badFlags[] = {'K', 'V', 0x12, 0x04, 0, 0, 2, 0};
  const uint8_t oversized[] = {'K', 'V', 0x12, 0x04, 0xA0, 0x0F, 0, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool dropped;  // the server closes it; otherwise it just waits
  } cases[] = {
      {"garbage", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}, true},
      {"bad flags", std::vector<uint8_t>(badFlags, badFlags + sizeof(badFlags)), true},
      {"oversized length", std::vector<uint8_t>(oversized, oversized + sizeof(oversized)), true},
      {"half a header", {'K', 'V', 0xF2, 0x03}, false},
      {"header promising more", {'K', 'V', 0xF2, 0x03, 16, 0, 0, 0, 1, 2, 3}, false},
  };
  std::vector<std::unique_ptr<Client>> silent;
  for (const Case& c : cases) {
    auto bad = Connect();
    bad->SendRaw(c.bytes.data(), c.bytes.size());
    if (c.dropped) EXPECT_TRUE(bad->ClosedWithin(kWaitMs)) << c.name;
    // Whatever the others do, a well-behaved client is served.
    auto good = SignedIn(n);
    EXPECT_EQ(AddressOf(good.get(), n), htonl(INADDR_LOOPBACK)) << c.name;
    // Keeping the client in the vector keeps its socket open, so later cases are served with these
    // half-sent frames still pending. Dropping it here would turn the case into a disconnect.
    if (!c.dropped) silent.push_back(std::move(bad));  // stays half-open for the rest
  }
  // A client that disconnects mid-frame does not disturb the server either.
  {
    auto cut = Greeted();
    const uint8_t part[] = {'K', 'V', 0xF2, 0x03, 16, 0, 0, 0, 1};
    // The block ends right after this, which closes the socket in the middle of the frame.
    cut->SendRaw(part, sizeof(part));
  }
  auto good = SignedIn(n);
  EXPECT_EQ(AddressOf(good.get(), n), htonl(INADDR_LOOPBACK));
}

TEST_F(KavdTest, SilentConnectionsAreDropped) {
  RestartServer({"--idle-timeout", "0.5"});
  const uint32_t n = NewMember("alpha");
  // Taken before the connection is opened, so the time measured is never shorter than the silence
  // the server saw.
  const int64_t start = NowMs();
  auto silent = Connect();
  auto talking = SignedIn(n);
  // Keep-alives every 100 ms keep one connection open while the silent one is dropped.
  bool closed = false;
  while (!closed && NowMs() - start < kWaitMs) {
    talking->Send(PK_KEEPALIVE);
    // This wait doubles as the pause between two keep-alives: it lasts up to 100 ms, well inside
    // the half second allowed.
    closed = silent->ClosedWithin(100);
  }
  EXPECT_TRUE(closed);
  // The timeout is 500 ms; the bound of 450 leaves some slack for timer rounding.
  EXPECT_GE(NowMs() - start, 450) << "not before its time";
  // Runs on to 1500 ms, three idle periods, so the talking connection outlives its own deadline
  // more than once before it is checked.
  while (NowMs() - start < 1500) {
    talking->Send(PK_KEEPALIVE);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(AddressOf(talking.get(), n), htonl(INADDR_LOOPBACK));
}

TEST_F(KavdTest, ASecondSignInTellsTheFirstAndClosesIt) {
  const uint32_t n = NewMember("alpha");
  auto first = SignedIn(n);
  auto second = SignedIn(n, "pass1", "127.0.0.2");
  // The notice has to arrive before the close, or the client could not tell a takeover from a lost
  // connection.
  const Packet told = first->Expect(PK_SIGNED_IN_ELSEWHERE);
  EXPECT_TRUE(told.payload.empty());
  EXPECT_TRUE(first->ClosedWithin(kWaitMs));
  // The member is online at the newer connection's address.
  EXPECT_EQ(AddressOf(second.get(), n), htonl(0x7F000002));
  auto other = SignedIn(NewMember("beta"));
  EXPECT_EQ(AddressOf(other.get(), n), htonl(0x7F000002));
}

TEST_F(KavdTest, NewConnectionsMustSpeakSoon) {
  RestartServer({"--hello-timeout", "0.5"});
  const int64_t start = NowMs();
  // This client completes the TLS handshake but sends no packet, so a handshake alone must not
  // count as speaking.
  auto silent = Connect();
  auto talking = Greeted();
  EXPECT_TRUE(silent->ClosedWithin(kWaitMs));
  EXPECT_GE(NowMs() - start, 450) << "not before its time";
  // One opened after it has gone past its own deadline: the one that spoke is still served.
  auto later = Connect();
  EXPECT_TRUE(later->ClosedWithin(kWaitMs));
  // By now more than one whole timeout has passed since this client connected.
  talking->Send(PK_BUILD, &KAV_BUILD, sizeof(KAV_BUILD));
  EXPECT_EQ(talking->Expect(PK_GREETING).type, PK_GREETING);
}

TEST_F(KavdTest, OneAddressHoldsFewConnectionsNotSignedIn) {
  // Made by the admin command, because a signup connection that is still closing would count
  // against the share of two.
  const uint32_t n = AdminMember();
  RestartServer({"--max-unsigned-per-address", "2"});
  auto a = Greeted();
  auto b = Greeted();
  auto refused = Connect();
  // Holds whether the server drops the third connection during the handshake or after it, since
  // both set closed_.
  EXPECT_TRUE(refused->ClosedWithin(kWaitMs));
  auto elsewhere = Greeted("127.0.0.2");  // another address has its own share
  // Signed in, a no longer counts against its address.
  EXPECT_EQ(TryLogin(a.get(), n, "pass1"), PK_LOGIN_ACCEPTED);
  // This fits only because a's sign-in freed a place: b and c now fill the share of two.
  auto c = Greeted();
  EXPECT_EQ(AddressOf(a.get(), n), htonl(INADDR_LOOPBACK));
}

// The limit covers unsigned connections from all addresses together. The member signs in first and
// stops counting, so the third greeting goes one over, and the connection that has waited longest
// makes room.
TEST_F(KavdTest, AFullPoolClosesItsOldestNotSignedIn) {
  const uint32_t n = AdminMember();
  RestartServer({"--max-unsigned", "2"});
  auto member = SignedIn(n);
  auto oldest = Greeted();
  auto next = Greeted();
  auto newest = Greeted();
  EXPECT_TRUE(oldest->ClosedWithin(kWaitMs));
  for (Client* c : {next.get(), newest.get()}) {
    c->Send(PK_BUILD, &KAV_BUILD, sizeof(KAV_BUILD));
    EXPECT_EQ(c->Expect(PK_GREETING).type, PK_GREETING);
  }
  EXPECT_EQ(AddressOf(member.get(), n), htonl(INADDR_LOOPBACK)) << "members are never pushed out";
}

TEST_F(KavdTest, FailedSignInsFromOneAddressAreLimited) {
  const uint32_t n = NewMember("alpha");
  auto c = Greeted();
  // Five wrong passwords use up the allowance, so the sixth try is refused although its password
  // is right.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(TryLogin(c.get(), n, "wrong"), PK_LOGIN_REFUSED) << i;
  EXPECT_EQ(TryLogin(c.get(), n, "pass1"), PK_LOGIN_REFUSED) << "the sixth try within the minute";
  auto fresh = Greeted();
  EXPECT_EQ(TryLogin(fresh.get(), n, "pass1"), PK_LOGIN_REFUSED) << "a new connection from the same address";
  // The same member gets in from another address, so the limit belongs to the address and does not
  // lock the account.
  auto elsewhere = SignedIn(n, "pass1", "127.0.0.2");
}

TEST_F(KavdTest, AccountsSurviveARestart) {
  const uint32_t a = NewMember("alpha", "pass1");
  std::string out;
  // Stored while the member is offline, so after the restart it can only come from disk.
  ASSERT_EQ(Admin({"message", std::to_string(a), "kept"}, "", &out), 0);
  RestartServer();
  auto c = SignedIn(a, "pass1");
  EXPECT_EQ(c->Expect(PK_EVENT_NOTICE).As<EVENT_NOTICE_STRUCT>().type, PK_SYSTEM_MESSAGE);
  EXPECT_EQ(NewMember("beta"), a + 1) << "numbers go on where they stopped";
  auto wrong = Greeted();
  EXPECT_EQ(TryLogin(wrong.get(), a, "pass2"), PK_LOGIN_REFUSED);
}

// The database's side files hold member rows and password hashes as well.
TEST_F(KavdTest, DataFilesArePrivateWhateverTheUmask) {
  // The fixture's server has already made its files under the test's own umask. They are removed
  // so that the new server creates them under the one set here.
  ASSERT_EQ(server_.Stop(), 0);
  running_ = false;
  RemoveTree(dir_ + "/data");
  // A child inherits the umask. With 022 a file made with the common mode 0666 would become 0644,
  // readable by everyone, so only an explicit mode gives 0600. The old value is put back right
  // after the start because it applies to the whole process.
  const mode_t old = umask(022);
  StartServer();
  umask(old);
  // A signup makes the server write to the database, so the side files are in use when they are
  // checked. They are looked at while it runs, as SQLite may remove them on closing.
  NewMember("alpha");
  for (const char* name : {"kavd.db", "kavd.db-wal", "kavd.db-shm", "signin.key"}) {
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/data/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

// ---- TLS on the client port ----

// SHA-256 of the public key the server presented.
std::string PresentedKey(Client* c) {
  // This call hands over a reference, which is released below; freeing a null certificate does
  // nothing. Without a certificate len stays 0 and the result is an empty string.
  X509* cert = SSL_get1_peer_certificate(c->ssl());
  unsigned char digest[32] = {};
  unsigned len = 0;
  if (cert) X509_pubkey_digest(cert, EVP_sha256(), digest, &len);
  X509_free(cert);
  return std::string(reinterpret_cast<char*>(digest), len);
}

TEST_F(KavdTest, TlsCarriesTheSignInAndPrefersTls13) {
  const uint32_t n = NewMember("alpha");
  auto c = SignedIn(n);
  EXPECT_STREQ(SSL_get_version(c->ssl()), "TLSv1.3");
  EXPECT_EQ(AddressOf(c.get(), n), htonl(INADDR_LOOPBACK));
  // A client that stops at 1.2 gets a forward-secret AEAD suite.
  ClientTls tls12(CertFile(), TLS1_2_VERSION);
  Client old;
  ASSERT_TRUE(old.Connect(server_.port(), nullptr, &tls12));
  ASSERT_TRUE(old.handshaken());
  const std::string suite = SSL_get_cipher_name(old.ssl());
  // Cipher names of TLS 1.2 begin with the key exchange, so the prefix shows forward secrecy, and
  // the next check looks for an AEAD cipher.
  EXPECT_EQ(suite.compare(0, 6, "ECDHE-"), 0) << suite;
  EXPECT_TRUE(suite.find("GCM") != std::string::npos || suite.find("CHACHA20") != std::string::npos) << suite;
  old.Send(PK_BUILD, &KAV_BUILD, sizeof(KAV_BUILD));
  EXPECT_EQ(old.Expect(PK_GREETING).type, PK_GREETING);
}

TEST_F(KavdTest, TlsPortRefusesOldProtocolsAndClearText) {
  ClientTls tls11(CertFile(), TLS1_1_VERSION);
  SSL_CTX_set_min_proto_version(tls11.get(), TLS1_VERSION);
  // At its usual security level the library may decline TLS 1.1 on the client side already. Level
  // 0 lets the client offer it, so the refusal comes from the server.
  SSL_CTX_set_security_level(tls11.get(), 0);
  Client old;
  ASSERT_TRUE(old.Connect(server_.port(), nullptr, &tls11));
  EXPECT_FALSE(old.handshaken()) << "TLS 1.1 must not be spoken";
  // Today's client speaking its frames in clear is never greeted.
  Client plain;
  ASSERT_TRUE(plain.Connect(server_.port()));
  plain.Send(PK_BUILD, &KAV_BUILD, sizeof(KAV_BUILD));
  // Watches the bare socket, because a TLS alert sent in reply would look to Recv like a bad frame
  // and not like a close.
  EXPECT_TRUE(plain.EndsWithin(kWaitMs));
  Greeted();  // others are served meanwhile
}

TEST_F(KavdTest, GarbageBeforeOrInsideTheHandshakeDropsOnlyThatConnection) {
  const uint32_t n = NewMember("alpha");
  // A handshake record header promising a ClientHello, then noise.
  std::vector<uint8_t> inside = {0x16, 0x03, 0x01, 0x00, 0x40, 0x01, 0x00, 0x00, 0x3C, 0x03, 0x03};
  // The record header promises 0x40 = 64 bytes and six of them are in the list above, so 58 more
  // complete it. With a whole record the server must judge its content and cannot just wait for
  // the rest.
  for (int i = 0; i < 0x40 - 6; ++i) inside.push_back(static_cast<uint8_t>(i * 37 + 11));
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"text before the handshake", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '0', '\r', '\n', '\r', '\n'}},
      {"noise inside a ClientHello", inside},
      {"an alert record out of turn", {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28}},
  };
  for (const auto& c : cases) {
    Client bad;
    // Only TCP is connected, so these bytes are the first the server sees.
    ASSERT_TRUE(bad.ConnectTcp(server_.port()));
    bad.SendUnder(c.bytes.data(), c.bytes.size());
    EXPECT_TRUE(bad.EndsWithin(kWaitMs)) << c.name;
    auto good = SignedIn(n);
    EXPECT_EQ(AddressOf(good.get(), n), htonl(INADDR_LOOPBACK)) << c.name;
  }
  // Noise after a finished handshake breaks the record layer: that connection alone goes.
  auto member = SignedIn(n);
  auto spoilt = Greeted();
  // A record header for application data of 0x20 = 32 bytes, followed by exactly 32. The record is
  // complete but was not made with the session's keys, so it fails when the server decrypts it.
  const uint8_t noise[] = {0x17, 0x03, 0x03, 0x00, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  spoilt->SendUnder(noise, sizeof(noise));
  EXPECT_TRUE(spoilt->EndsWithin(kWaitMs));
  EXPECT_EQ(AddressOf(member.get(), n), htonl(INADDR_LOOPBACK));
}

TEST_F(KavdTest, HandshakesPerAddressAreLimited) {
  RestartServer({"--handshakes-per-minute", "3"});
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(Connect());
    EXPECT_TRUE(held.back()->handshaken()) << i;
  }
  // Shows that handshakes are counted over time, not by how many connections are open.
  held.clear();  // closing them does not give their handshakes back within the minute
  auto refused = Connect();
  EXPECT_FALSE(refused->handshaken());
  auto elsewhere = Connect("127.0.0.2");
  EXPECT_TRUE(elsewhere->handshaken()) << "another address has its own allowance";
}

TEST_F(KavdTest, SighupTakesANewCertificateAndKeepsMembers) {
  const uint32_t n = NewMember("alpha");
  auto member = SignedIn(n);
  const std::string before = PresentedKey(member.get());
  ASSERT_TRUE(WriteTestCertificate(CertFile(), dir_ + "/key.pem", "127.0.0.1"));
  // The new certificate is self-signed too, so the old context would reject it. The signed-in
  // member keeps its own session and needs no new one.
  tls_ = std::make_unique<ClientTls>(CertFile());
  ASSERT_EQ(kill(server_.pid(), SIGHUP), 0);
  std::string after;
  // The signal is handled at some later moment, so the test keeps probing. A probe that still
  // meets the old certificate fails its handshake, because the new context does not trust it; that
  // gives an empty string and another turn.
  for (int64_t deadline = NowMs() + kWaitMs; NowMs() < deadline && (after.empty() || after == before);) {
    auto probe = Connect();
    after = probe->handshaken() ? PresentedKey(probe.get()) : std::string();
  }
  EXPECT_NE(after, before);
  EXPECT_EQ(AddressOf(member.get(), n), htonl(INADDR_LOOPBACK)) << "still signed in through the old session";
  // A broken pair is not taken: the server keeps presenting the last good one.
  ASSERT_TRUE(WriteTestCertificate(dir_ + "/other.pem", dir_ + "/key.pem", "127.0.0.1"));
  ASSERT_EQ(kill(server_.pid(), SIGHUP), 0);
  // The client still trusts the last good certificate, so the sign-in itself already needs the
  // server to present that one.
  auto next = SignedIn(n, "pass1", "127.0.0.2");
  EXPECT_EQ(PresentedKey(next.get()), after);
}

TEST_F(KavdTest, StartsOnlyWithACertificateOrPlainSaidOutright) {
  ASSERT_EQ(server_.Stop(), 0);
  running_ = false;
  std::vector<std::string> args = CommonArgs();
  args.insert(args.end(), {"--port", "0"});
  std::string out;
  // With neither a certificate nor --plain the server must give up with status 1 rather than fall
  // back to clear text.
  EXPECT_EQ(RunProgram(KAVD_PATH, args, "", &out), 1);
  std::vector<std::string> missing = args;
  missing.insert(missing.end(), {"--tls-cert", dir_ + "/none.pem", "--tls-key", dir_ + "/key.pem"});
  EXPECT_EQ(RunProgram(KAVD_PATH, missing, "", &out), 1);
  args.push_back("--plain");
  // Here out receives the start's error text, which the failure message prints.
  ASSERT_TRUE(server_.Start(KAVD_PATH, args, &out)) << out;
  running_ = true;
  Client plain;
  ASSERT_TRUE(plain.Connect(server_.port()));
  plain.Send(PK_BUILD, &KAV_BUILD, sizeof(KAV_BUILD));
  EXPECT_EQ(plain.Expect(PK_GREETING).type, PK_GREETING);
}

TEST_F(KavdTest, OneServerPerDataFolder) {
  std::vector<std::string> args = CommonArgs();
  // The fixture's server already holds this folder. A free port and --plain rule out a port clash
  // or a missing certificate as the reason for the failure.
  args.insert(args.end(), {"--port", "0", "--plain"});
  std::string out;
  EXPECT_EQ(RunProgram(KAVD_PATH, args, "", &out), 1);
}


// Two kavd processes on one PostgreSQL database (the test run's own cluster), each client on
// its own node.
class TwoNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Without a database the test is skipped. TearDown still runs, finds both running_ flags false
    // and dir_ empty, and does nothing.
    if (!db_.Create(&error)) GTEST_SKIP() << error;
    dir_ = MakeTempDir("kavd-nodes");
    ASSERT_FALSE(dir_.empty());
    for (int i = 0; i < 2; ++i) StartNode(i);
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i)
      if (running_[i]) EXPECT_EQ(nodes_[i].Stop(), 0);
    if (!dir_.empty()) RemoveTree(dir_);
  }
  // Both nodes share the database and the sign-in key file, but each has its own data folder,
  // since one folder takes only one server.
  std::vector<std::string> Args(int i) const {
    return {"--store", db_.url, "--data", dir_ + "/node" + std::to_string(i), "--signin-key-file",
            dir_ + "/signin.key", "--hash-iterations", "1000", "--node-timeout", "5"};
  }
  void StartNode(int i) {
    std::vector<std::string> args = Args(i);
    args.insert(args.end(), {"--port", "0", "--plain"});  // the nodes' own tests; TLS is KavdTest's
    std::string error;
    ASSERT_TRUE(nodes_[i].Start(KAVD_PATH, args, &error, dir_ + "/node" + std::to_string(i) + ".log")) << error;
    running_[i] = true;
  }
  void StopNode(int i) {
    ASSERT_EQ(nodes_[i].Stop(), 0);
    running_[i] = false;
  }
  // The node chooses whose data folder the command works with; the database behind it is the same.
  int Admin(int node, std::vector<std::string> args, const std::string& input, std::string* out) {
    std::vector<std::string> all = {"admin"};
    const std::vector<std::string> common = Args(node);
    all.insert(all.end(), common.begin(), common.end());
    all.insert(all.end(), args.begin(), args.end());
    const int rc = RunProgram(KAVD_PATH, all, input, out);
    while (!out->empty() && out->back() == '\n') out->pop_back();
    return rc;
  }
  // Members are created through node 0. SignedIn below logs in with "pass1", so a member with
  // another password cannot use it.
  uint32_t Member(const std::string& password = "pass1") {
    std::string out;
    EXPECT_EQ(Admin(0, {"create"}, password + "\n", &out), 0);
    return static_cast<uint32_t>(std::strtoul(out.c_str(), nullptr, 10));
  }
  // Connects in clear, as the nodes run with --plain, and goes through the build check and the
  // login in one step.
  std::unique_ptr<Client> SignedIn(int node, uint32_t number, const char* from = nullptr) {
    auto c = std::make_unique<Client>();
    EXPECT_TRUE(c->Connect(nodes_[node].port(), from));
    c->Send(PK_BUILD, &KAV_BUILD, sizeof(KAV_BUILD));
    c->Expect(PK_GREETING);
    const LOGIN_STRUCT l = Login(number, "pass1");
    c->Send(PK_LOGIN, &l, sizeof(l));
    c->Expect(PK_LOGIN_ACCEPTED);
    return c;
  }
  // Returns what the node has written to standard error so far, or an empty string when the file
  // cannot be opened.
  std::string Log(int node) {
    std::string text, line;
    FILE* f = fopen((dir_ + "/node" + std::to_string(node) + ".log").c_str(), "r");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
  }

  // Declared first so that it is destroyed last, after the node processes that use it.
  TestDatabase db_;
  std::string dir_;
  KavdProcess nodes_[2];
  bool running_[2] = {false, false};
};

TEST_F(TwoNodesTest, MembersOnDifferentNodesSeeOneServer) {
  const uint32_t a = Member();
  const uint32_t b = Member();
  EXPECT_EQ(b, a + 1) << "numbers come from the shared database";
  auto ca = SignedIn(0, a, "127.0.0.21");
  auto cb = SignedIn(1, b, "127.0.0.22");
  // The address request answers for a member on the other node.
  cb->SendU32(PK_ADDRESS_REQUEST, a);
  EXPECT_EQ(cb->Expect(PK_ADDRESS_INFO).As<IP_INFO_STRUCT>().address, htonl(0x7F000015));
  // A message stored for b by the admin command on node 0's side reaches b on node 1 at once.
  std::string out;
  ASSERT_EQ(Admin(0, {"message", std::to_string(b), "hello", "there"}, "", &out), 0);
  EXPECT_EQ(out, "delivered");
  const Packet event = cb->Expect(PK_EVENT_NOTICE);
  EXPECT_EQ(event.As<EVENT_NOTICE_STRUCT>().type, PK_SYSTEM_MESSAGE);
  // A broadcast reaches both nodes' members.
  ASSERT_EQ(Admin(1, {"broadcast", "maintenance", "soon"}, "", &out), 0);
  // The command was given to node 1, yet the count covers the members of both nodes.
  EXPECT_EQ(out, "2");
  for (Client* c : {ca.get(), cb.get()}) {
    const Packet p = c->Expect(PK_SERVER_MESSAGE);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.payload.data()), "maintenance soon");
  }
}

TEST_F(TwoNodesTest, AMessageStoredWhileOfflineArrivesAtSignInOnAnyNode) {
  const uint32_t a = Member();
  std::string out;
  ASSERT_EQ(Admin(0, {"message", std::to_string(a), "while", "away"}, "", &out), 0);
  EXPECT_EQ(out, "stored");
  // The message went in through node 0 and is picked up on node 1, so it must have waited in the
  // shared database.
  auto c = SignedIn(1, a);
  const Packet p = c->Expect(PK_EVENT_NOTICE);
  EXPECT_EQ(p.As<EVENT_NOTICE_STRUCT>().type, PK_SYSTEM_MESSAGE);
}

TEST_F(TwoNodesTest, ASignInOnTheOtherNodeEndsTheFirst) {
  const uint32_t a = Member();
  auto first = SignedIn(0, a, "127.0.0.31");
  auto second = SignedIn(1, a, "127.0.0.32");
  EXPECT_EQ(first->Expect(PK_SIGNED_IN_ELSEWHERE).type, PK_SIGNED_IN_ELSEWHERE);
  EXPECT_TRUE(first->ClosedWithin(kWaitMs));
  // Still online, at the new address, seen from either node.
  const uint32_t asker = Member();
  auto c = SignedIn(0, asker);
  c->SendU32(PK_ADDRESS_REQUEST, a);
  EXPECT_EQ(c->Expect(PK_ADDRESS_INFO).As<IP_INFO_STRUCT>().address, htonl(0x7F000020));
}

TEST_F(TwoNodesTest, AfterARestartOfEveryNodeMembersSignInWithoutTheSlowCheck) {
  const uint32_t a = Member();
  SignedIn(0, a);  // the full check; its quick check is kept
  // Both nodes are down before either starts again, so nothing held in memory can carry the first
  // check over.
  StopNode(0);
  StopNode(1);
  StartNode(0);
  StartNode(1);
  // Signs in on the other node than before, so the kept check has to be usable by both. The log of
  // that node is then searched for the trace of it.
  SignedIn(1, a);
  EXPECT_NE(Log(1).find("quick check"), std::string::npos) << Log(1);
}

}  // namespace
}  // namespace kavd
