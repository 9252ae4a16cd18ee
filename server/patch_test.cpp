// kavd's patch side: the session answers a patcher step by step, a release is checked before
// it is published, and the real server serves it on its patch port while its client build
// becomes the port-2600 minimum build.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "proto/patch/buildtag.h"
#include "proto/patch/patchwire.h"
#include "proto/wire.h"
#include "server/kavd_process.h"
#include "server/release.h"
#include "proto/ace/acepack.h"

namespace kavd {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint16_t type, const Bytes& payload = {}) {
  Bytes out;
  patchwire::Frame(type, payload.data(), payload.size(), &out);
  return out;
}

// The build travels as four bytes, lowest first: 150 becomes 96 00 00 00 in hex.
Bytes Request(int32_t build) {
  return Frame(patchwire::kUpdateRequest, {static_cast<uint8_t>(build), static_cast<uint8_t>(build >> 8),
                                           static_cast<uint8_t>(build >> 16), static_cast<uint8_t>(build >> 24)});
}

// What comes before the archive: 1070 without payload, then 1090's header and its offer.
const size_t kBeforeArchive = 4 + 4 + (4 + patchwire::kSignatureBytes + 4);  // size, signature, build

// Each archive and each signature is filled with its own byte, so one byte of an answer tells
// which of them was served: 'c' with 0xC5 for the client, 'p' with 0x95 or 0xB5 for the patcher.
// The sizes differ too, 5000 against 3000.
std::shared_ptr<Release> MakeRelease(bool withPatcher) {
  auto r = std::make_shared<Release>();
  r->client.build = 150;
  r->client.archive = Bytes(5000, 'c');
  std::memset(r->client.signature, 0xC5, sizeof r->client.signature);
  if (withPatcher) {
    r->hasPatcher = true;
    r->patcher.build = 37;
    r->patcher.archive = Bytes(3000, 'p');
    std::memset(r->patcher.signature, 0x95, sizeof r->patcher.signature);
    r->patcher.hasBytesSignature = true;
    std::memset(r->patcher.bytesSignature, 0xB5, sizeof r->patcher.bytesSignature);
  }
  return r;
}

// Runs a patcher's side against a session: the answers to each step, in order.
struct Exchange {
  // Packet types in the order the session wrote them, over the steps before the stream.
  std::vector<uint16_t> types;
  Bytes offer;
  Bytes stream;
  bool shared = false;  // the release's own archive, not a copy per connection
  bool ok = true;
};

// Plays the three steps a patcher sends, one OnInput call per step. Answers to the first two are
// parsed back into packets; the third has no packet answer and is read through archive() instead.
// The session dies on return, so the stream is copied into the result.
Exchange Talk(std::shared_ptr<Release> release, int32_t build) {
  PatchSession s(release);
  Exchange e;
  for (const Bytes& step : {Request(build), Frame(patchwire::kSendUpdate), Frame(patchwire::kStartStream)}) {
    Bytes out;
    // Once a step fails, ok stays false and the && keeps later steps from reaching the session at
    // all.
    e.ok = e.ok && s.OnInput(step.data(), step.size(), &out);
    // A frame starts with its type, low byte first, so the first two bytes are enough to recognise
    // the stream step.
    if (step[0] == (patchwire::kStartStream & 0xFF) && step[1] == (patchwire::kStartStream >> 8)) {
      // The session must not write the archive into out: it hands over a pointer, and whoever
      // drives the connection sends from that.
      EXPECT_TRUE(out.empty());
      e.ok = e.ok && s.archive() != nullptr;
      if (s.archive()) e.stream = *s.archive();
      // Addresses are compared, not contents: an equal copy would pass the check on stream but
      // must fail this one.
      e.shared = s.archive() == &release->client.archive || s.archive() == &release->patcher.archive;
      continue;
    }
    patchwire::PacketBuffer buffer;
    buffer.Append(out.data(), out.size());
    std::vector<patchwire::PacketBuffer::Packet> packets;
    buffer.Drain(&packets);
    for (const auto& p : packets) {
      e.types.push_back(p.type);
      if (p.type == patchwire::kUpdateOffer) e.offer = p.payload;
    }
  }
  return e;
}

// Build 35 is older than any patcher build used in these tests, yet this release carries no
// patcher, so the client update is the one to offer.
TEST(PatchSession, OffersTheClientUpdateWithItsSignature) {
  const auto release = MakeRelease(false);
  const Exchange e = Talk(release, 35);
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.types, (std::vector<uint16_t>{patchwire::kClientUpdate, patchwire::kUpdateOffer}));
  patchwire::Offer offer;
  ASSERT_EQ(patchwire::ParseOffer(e.offer.data(), e.offer.size(), &offer), patchwire::OfferError::kOk);
  EXPECT_EQ(offer.size, 5000u);
  EXPECT_EQ(offer.build, 150u);
  EXPECT_EQ(0, memcmp(offer.signature, release->client.signature, 64));
  EXPECT_EQ(e.stream, release->client.archive);
  EXPECT_TRUE(e.shared);
}

TEST(PatchSession, AnOlderPatcherGetsThePatcherUpdateFirst) {
  const auto release = MakeRelease(true);
  // Patchers before bound signatures check the archive's bytes alone: they get the patcher
  // with that signature, and bound-checking ones the bound signature.
  struct Case {
    // build is what the patcher reports about itself; the other fields are what it must get back.
    // The table walks the edges around the release's patcher, build 37: 36 is still older and is
    // updated, 37 is current and goes on to the client, and 99, newer than the release, is not
    // taken back to 37.
    int32_t build;
    uint16_t answer;
    char content;
    uint8_t signature;
    uint32_t offered;
  } cases[] = {{35, patchwire::kPatcherUpdate, 'p', 0xB5, 37},
               {36, patchwire::kPatcherUpdate, 'p', 0x95, 37},
               {37, patchwire::kClientUpdate, 'c', 0xC5, 150},
               {99, patchwire::kClientUpdate, 'c', 0xC5, 150}};
  // Talk makes a new session for each build, so no case depends on the one before.
  for (const Case& c : cases) {
    const Exchange e = Talk(release, c.build);
    ASSERT_FALSE(e.types.empty());
    EXPECT_EQ(e.types[0], c.answer) << c.build;
    ASSERT_FALSE(e.stream.empty());
    EXPECT_EQ(e.stream[0], c.content) << c.build;
    patchwire::Offer offer;
    ASSERT_EQ(patchwire::ParseOffer(e.offer.data(), e.offer.size(), &offer), patchwire::OfferError::kOk);
    EXPECT_EQ(offer.signature[0], c.signature) << c.build;
    EXPECT_EQ(offer.build, c.offered) << c.build;
  }
}

TEST(PatchSession, EndsAConnectionThatIsNotAPatcher) {
  const auto release = MakeRelease(false);
  // Each entry is the first input of a new session, so it is judged without any earlier step. The
  // last one is a bare header: read low byte first, it has type 0x0429 and a length field of
  // 0x0FFF, which is 4095, with no payload behind it.
  const Bytes cases[] = {
      Frame(patchwire::kStartStream),                 // the stream before any offer
      Frame(patchwire::kSendUpdate),                  // no request first
      Frame(1234),                                    // something else
      Frame(patchwire::kUpdateRequest, {1, 2}),       // a build cut short
      {0x29, 0x04, 0xFF, 0x0F},                       // a length that can never fit
  };
  for (const Bytes& b : cases) {
    PatchSession s(release);
    Bytes out;
    EXPECT_FALSE(s.OnInput(b.data(), b.size(), &out)) << b.size();
  }
}

// ---- publishing and the real server --------------------------------------------------------

class Folder {
 public:
  // The folder lives exactly as long as this object. Whatever uses files in it, a running kavd
  // included, has to be gone before the destructor removes the tree.
  Folder() : path_(MakeTempDir("kavd_patch")) {}
  ~Folder() { RemoveTree(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Put(const std::string& path, const Bytes& b) {
  // The temporary stream is closed at the end of this statement, so the bytes are on file before a
  // following shell command opens it. An existing file is replaced.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The command's output is collected and dropped; callers look at the result alone, 0 meaning that
// the whole && chain succeeded.
int Sh(const std::string& command) {
  std::string out;
  return RunProgram("/bin/sh", {"-c", command}, "", &out);
}

// A program as the build makes it: its bytes with its build tag inside.
Bytes Program(uint32_t build, char fill) {
  // The tag sits at offset 4000 of 9000 filler bytes, clear of both ends, so it has to be searched
  // for. The key test writes 64 bytes at offset 100 and relies on the tag not being there.
  Bytes b(9000, static_cast<uint8_t>(fill));
  const patchwire::BuildTag tag = patchwire::MakeBuildTag(build);
  std::memcpy(b.data() + 4000, &tag, sizeof tag);
  return b;
}

// A signed release made the way a publisher makes one: our writer, acemake's statement, then
// OpenSSL with a key made for this test only.
struct Signed {
  // Declared first, so the folder exists before the constructor body writes into it.
  Folder dir;
  Bytes archive;
  Signed() {
    // The archive is kept in memory as well as on disk, so tests can compare what was published or
    // served with what was built.
    archive = acepack::Build({{"KAV.exe", Program(150, 'K'), 0x5A210000, 0x20}}, acepack::Method::kCompressed);
    Put(dir / "update.ace", archive);
    // The signature covers update.msg, the statement acemake makes for a client archive of build
    // 150, and not the archive file itself. EXPECT is used because the ASSERT macros return from
    // the function, which a constructor does not allow.
    EXPECT_EQ(Sh("cd '" + dir.path() + "' && openssl ecparam -name prime256v1 -genkey -noout -out k.pem && "
                 "openssl ec -in k.pem -pubout -out k.pub 2>/dev/null && " ACEMAKE_PATH " --statement client 150 "
                 "update.ace update.msg && openssl dgst -sha256 -sign k.pem -out update.sig update.msg"), 0);
  }
  std::string key() const { return dir / "k.pub"; }
};

TEST(PatchPublish, RefusesWhatAPatcherCouldNotInstall) {
  Signed s;
  Folder data;
  std::string error;
  PublishRequest q;
  q.publisherKey = s.key();
  q.clientBuild = 150;
  q.clientArchive = s.dir / "update.ace";
  q.clientSignature = s.dir / "update.sig";
  // A good release goes in first. The refusals below can then show two things: that the call
  // fails, and that what was already published is still there.
  ASSERT_TRUE(PublishRelease(data / "release", q, &error)) << error;
  Release r;
  ASSERT_TRUE(LoadRelease(data / "release", &r, &error)) << error;
  EXPECT_EQ(r.client.build, 150u);
  EXPECT_EQ(r.client.archive, s.archive);

  Put(s.dir / "bad.ace", acepack::Build({{"..\\KAV.exe", Bytes(10, 'x'), 0, 0x20}}, acepack::Method::kStored));
  // 64 plain bytes stand for a signature given as bare numbers, where OpenSSL writes a DER
  // structure.
  Put(s.dir / "raw.sig", Bytes(64, 1));
  Put(s.dir / "untagged.ace", acepack::Build({{"KAV.exe", Bytes(9000, 'K'), 0, 0x20}}, acepack::Method::kStored));
  Put(s.dir / "skins.ace", acepack::Build({{"skins\\top.bmp", Bytes(90, 'K'), 0, 0x20}}, acepack::Method::kStored));
  Put(s.dir / "ini.ace", acepack::Build({{"KAV.exe", Program(150, 'K'), 0, 0x20}, {"kav.ini", Bytes(9, 'i'), 0, 0x20}},
                                        acepack::Method::kStored));
  // Makes signatures that are wrong in one respect each. other.sig covers the right statement with
  // a different key; bytes.sig has the right key but covers the archive itself; patcher.sig has
  // the right key, archive and build but a patcher statement. The loop does the opposite for
  // untagged, skins and ini: each gets a valid statement and signature of its own, so only the
  // archive's contents are left to refuse.
  ASSERT_EQ(Sh("cd '" + s.dir.path() + "' && openssl ecparam -name prime256v1 -genkey -noout -out other.pem && "
               "openssl dgst -sha256 -sign other.pem -out other.sig update.msg && "
               "openssl dgst -sha256 -sign k.pem -out bytes.sig update.ace && "
               ACEMAKE_PATH " --statement patcher 150 update.ace patcher.msg && "
               "openssl dgst -sha256 -sign k.pem -out patcher.sig patcher.msg && "
               "for a in untagged skins ini; do " ACEMAKE_PATH " --statement client 150 $a.ace $a.msg && "
               "openssl dgst -sha256 -sign k.pem -out $a.sig $a.msg; done"),
            0);
  // Each case replaces all four fields of the request that it varies, so nothing is carried over
  // from the previous one.
  struct Case {
    const char* what;
    std::string archive, signature;
    uint32_t build;
    std::string key;
  } cases[] = {
      {"hostile entry name", s.dir / "bad.ace", s.dir / "update.sig", 150, s.key()},
      {"not an archive", s.dir / "update.sig", s.dir / "update.sig", 150, s.key()},
      {"signature not in OpenSSL's form", s.dir / "update.ace", s.dir / "raw.sig", 150, s.key()},
      {"no such archive", s.dir / "missing.ace", s.dir / "update.sig", 150, s.key()},
      // A signature that no patcher would accept must never reach every member.
      {"signed with another key", s.dir / "update.ace", s.dir / "other.sig", 150, s.key()},
      {"signed over the bytes alone", s.dir / "update.ace", s.dir / "bytes.sig", 150, s.key()},
      {"signed as a patcher update", s.dir / "update.ace", s.dir / "patcher.sig", 150, s.key()},
      {"not a public key", s.dir / "update.ace", s.dir / "update.sig", 150, s.dir / "update.msg"},
      // The build named must be the one KAV.exe carries, or clients update for ever.
      {"a build KAV.exe is not", s.dir / "update.ace", s.dir / "update.sig", 151, s.key()},
      {"KAV.exe without a tag", s.dir / "untagged.ace", s.dir / "untagged.sig", 150, s.key()},
      {"no KAV.exe at all", s.dir / "skins.ace", s.dir / "skins.sig", 150, s.key()},
      {"the member's settings", s.dir / "ini.ace", s.dir / "ini.sig", 150, s.key()},
  };
  for (const Case& c : cases) {
    q.clientArchive = c.archive;
    q.clientSignature = c.signature;
    q.clientBuild = c.build;
    q.publisherKey = c.key;
    // Emptied before the call, so that text left from an earlier case cannot pass for this
    // refusal's message.
    error.clear();
    EXPECT_FALSE(PublishRelease(data / "release", q, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    // Loading writes to the same error string, so it has to come after the check on the message.
    ASSERT_TRUE(LoadRelease(data / "release", &r, &error));
    EXPECT_EQ(r.client.archive, s.archive) << c.what << ": the published release must stay whole";
  }
}

TEST(PatchPublish, APatcherMustTrustThePublishersKey) {
  Signed s;
  Folder data;
  ASSERT_EQ(Sh("cd '" + s.dir.path() + "' && openssl ec -pubin -in k.pub -outform DER -out k.der 2>/dev/null && "
               "openssl ecparam -name prime256v1 -genkey -noout -out dev.pem && "
               "openssl ec -in dev.pem -pubout -outform DER -out dev.der 2>/dev/null"),
            0);
  // The DER form of a P-256 public key in uncompressed form ends with the point's X and Y, 32
  // bytes each. The last 64 bytes are therefore the bare key, without the header that names the
  // curve.
  auto point = [&](const char* der) {
    std::ifstream in(s.dir / der, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Bytes(b.end() - 64, b.end());
  };
  struct Case {
    const char* what;
    Bytes trusted;
    bool published;
  } cases[] = {
      {"the publisher's key", point("k.der"), true},
      {"the build tree's development key", point("dev.der"), false},
      {"no key at all", Bytes(64, 0), false},
  };
  for (const Case& c : cases) {
    Bytes patcher = Program(37, 'P');
    // Puts the trusted key at bytes 100 to 163 of the program, well before the build tag at 4000.
    // The key is the only thing that differs between the cases.
    std::copy(c.trusted.begin(), c.trusted.end(), patcher.begin() + 100);
    Put(s.dir / "patcher.ace", acepack::Build({{"KAVPatch.exe", patcher, 0, 0x20}}, acepack::Method::kStored));
    // The archive changes with every case, so its statement and signature are made again;
    // otherwise a stale signature would be refused before the key mattered.
    ASSERT_EQ(Sh("cd '" + s.dir.path() + "' && " ACEMAKE_PATH " --statement patcher 37 patcher.ace patcher.msg && "
                 "openssl dgst -sha256 -sign k.pem -out patcher.sig patcher.msg"),
              0);
    PublishRequest q;
    q.publisherKey = s.key();
    q.clientBuild = 150;
    q.clientArchive = s.dir / "update.ace";
    q.clientSignature = s.dir / "update.sig";
    q.patcherBuild = 37;
    q.patcherArchive = s.dir / "patcher.ace";
    q.patcherSignature = s.dir / "patcher.sig";
    std::string error;
    // The cases share one release folder. The two refusals therefore run against a folder that
    // already holds the release published by the first case.
    EXPECT_EQ(PublishRelease(data / "release", q, &error), c.published) << c.what << ": " << error;
  }
}

TEST(PatchPublish, AServerReadingTheReleaseAlwaysFindsOneWhole) {
  Signed s;
  Folder data;
  PublishRequest q;
  q.publisherKey = s.key();
  q.clientBuild = 150;
  q.clientArchive = s.dir / "update.ace";
  q.clientSignature = s.dir / "update.sig";
  std::string error;
  ASSERT_TRUE(PublishRelease(data / "release", q, &error)) << error;
  // A server takes the release whenever told to; publishing again must never leave a moment
  // in which the release is gone, as moving the old one aside first did.
  std::atomic<bool> publishing{true};
  // The atomics are all the two threads write in common. The reader has its own Release and
  // message for each read, and q stays with the publishing side.
  std::atomic<int> missed{0}, reads{0};
  std::thread reader([&] {
    while (publishing) {
      Release r;
      std::string why;
      // A failed load is only counted here and judged after the join, so the reader keeps going
      // and the final message can give the proportion.
      if (!LoadRelease(data / "release", &r, &why)) ++missed;
      ++reads;
    }
  });
  // The loop ends at the first error, and EXPECT rather than ASSERT lets the test go on to the
  // join. Leaving the test with the thread still joinable would terminate the program.
  for (int i = 0; i < 150 && error.empty(); ++i) EXPECT_TRUE(PublishRelease(data / "release", q, &error)) << error;
  // Has to come before the join, since the reader loops until it sees this.
  publishing = false;
  reader.join();
  // Without a single read, zero misses would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(missed.load(), 0) << "of " << reads.load() << " reads";
}

// Binding to port 0 lets the system pick a free port, and getsockname tells which. The socket is
// closed before returning because kavd has to bind that port itself.
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

// Connects, sends, and reads until the peer closes or `want` bytes came (bounded in time).
Bytes Converse(uint16_t port, const Bytes& send, size_t want) {
  // The result is empty when connecting fails or the send is short. It can also be longer than
  // want, as the last receive takes up to 4096 bytes. With want 0 nothing is read: the call
  // connects, sends and closes.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Bytes got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::send(fd, send.data(), send.size(), 0) == static_cast<ssize_t>(send.size())) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      // Waits in slices of 200 ms so the 20-second deadline is looked at even when the peer stays
      // silent.
      if (poll(&p, 1, 200) <= 0) continue;
      uint8_t buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
  }
  close(fd);
  return got;
}

TEST(PatchServer, ServesThePublishedReleaseAndRaisesTheMinimumBuild) {
  Signed s;
  Folder data;
  std::string out;
  // Publishes through the admin command before the server starts, so the release is there when
  // kavd comes up.
  ASSERT_EQ(RunProgram(KAVD_PATH, {"admin", "--data", data.path(), "release", "--publisher-key", s.key(), "--client-build", "150", "--client",
                                   s.dir / "update.ace", "--client-sig", s.dir / "update.sig"},
                       "", &out),
            0)
      << out;
  KavdProcess kavd;
  std::string error;
  const uint16_t patchPort = FreePort();
  ASSERT_TRUE(kavd.Start(KAVD_PATH, {"--port", "0", "--patch-port", std::to_string(patchPort), "--data", data.path(),
                                     "--hash-iterations", "1", "--quiet", "--plain"},
                         &error))
      << error;

  // The whole exchange in one go: request, the request for the offer, the stream.
  Bytes talk = Request(35);
  // The frames are joined into one buffer and sent at once. The server has to take several packets
  // from one read and keep their order.
  for (uint16_t t : {patchwire::kSendUpdate, patchwire::kStartStream}) {
    const Bytes f = Frame(t);
    talk.insert(talk.end(), f.begin(), f.end());
  }
  const size_t headerBytes = kBeforeArchive;
  const Bytes got = Converse(patchPort, talk, headerBytes + s.archive.size());
  // Checked before the bytes are indexed. A short answer ends here, and so does one with extra
  // bytes behind the archive if they came with the last receive.
  ASSERT_EQ(got.size(), headerBytes + s.archive.size());
  // The shift binds tighter than the |, so this joins the type's two bytes, low byte first.
  EXPECT_EQ(got[0] | got[1] << 8, patchwire::kClientUpdate);
  EXPECT_EQ(Bytes(got.begin() + headerBytes, got.end()), s.archive);

  // The port-2600 side refuses build 149 and lets 150 on: the release's build is the minimum.
  for (const auto& c : {std::make_pair(149, false), std::make_pair(150, true)}) {
    uint8_t frame[64];
    const int32_t build = c.first;
    const size_t n = wire::Encode(PK_BUILD, &build, sizeof build, frame, sizeof frame);
    // Asking for a header's worth of bytes makes the call return as soon as the type is known,
    // without waiting for the connection to end.
    const Bytes reply = Converse(kavd.port(), Bytes(frame, frame + n), wire::kHeader);
    ASSERT_GE(reply.size(), wire::kHeader) << c.first;
    // On this port the type is in bytes 2 and 3 of the frame, unlike the patch port, where it
    // comes first.
    const uint16_t type = static_cast<uint16_t>(reply[2] | reply[3] << 8);
    // Compares two truths: build 150 must be greeted, and build 149 must get an answer of some
    // other type. Silence fails above, at the size check.
    EXPECT_EQ(type == PK_GREETING, c.second) << c.first << " answered with " << type;
  }
  EXPECT_EQ(kavd.Stop(), 0);
}

// A kavd serving a published release, with `extra` options; `launcher` runs it (e.g. under
// prlimit) when given.
struct ServingKavd {
  // Publishes the release, then starts kavd on it. False when either fails.
  bool Start(const std::vector<std::string>& extra, const std::vector<std::string>& launcher = {}) {
    std::string out, error;
    if (RunProgram(KAVD_PATH, {"admin", "--data", data.path(), "release", "--publisher-key", s.key(), "--client-build", "150", "--client",
                               s.dir / "update.ace", "--client-sig", s.dir / "update.sig"},
                   "", &out) != 0)
      return false;
    patchPort = FreePort();
    // With a launcher, the list is first built as the whole command line. {"prlimit",
    // "--nofile=20:20"} becomes prlimit, --nofile=20:20, kavd, --port and so on; the first entry
    // is then passed as the program and the rest as its arguments. Without one, kavd is the
    // program and the list holds options alone.
    std::vector<std::string> args = launcher;
    if (!launcher.empty()) args.push_back(KAVD_PATH);
    for (const std::string& a : {std::string("--port"), std::string("0"), std::string("--patch-port"),
                                 std::to_string(patchPort), std::string("--data"), data.path(),
                                 std::string("--hash-iterations"), std::string("1"), std::string("--quiet")})
      args.push_back(a);
    // The listeners need either a certificate or --plain, so clear text is chosen unless the test
    // brings its own certificate.
    if (std::find(extra.begin(), extra.end(), "--tls-cert") == extra.end()) args.push_back("--plain");
    args.insert(args.end(), extra.begin(), extra.end());
    return kavd.Start(launcher.empty() ? KAVD_PATH : launcher.front(),
                      std::vector<std::string>(args.begin() + (launcher.empty() ? 0 : 1), args.end()), &error);
  }
  // Members are destroyed in reverse order, so kavd goes before the folders that hold its data and
  // the release files. Keep it declared after them.
  Signed s;
  Folder data;
  KavdProcess kavd;
  uint16_t patchPort = 0;
};

// The caller owns the descriptor and closes it; -1 means that no connection was made.
int Dial(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the server ended the connection within `ms`.
bool EndedWithin(int fd, int ms) {
  // Both an orderly close (0) and a reset (-1) count as ended. A byte from the server means it is
  // still talking, and that byte is consumed. For a descriptor of -1 poll just waits out the time,
  // which gives false.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  uint8_t b;
  return recv(fd, &b, 1, MSG_DONTWAIT) <= 0;
}

TEST(PatchListener, HoldsAtMostItsShareFromOneAddressAndInAll) {
  // The limit not under test is set to 100, far above the three connections made, so only the
  // other one can end the third.
  struct Case {
    const char* what;
    std::vector<std::string> limits;
  } cases[] = {
      {"per address", {"--patch-per-address", "2", "--patch-connections", "100"}},
      {"in all", {"--patch-per-address", "100", "--patch-connections", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServingKavd server;
    ASSERT_TRUE(server.Start(c.limits));
    std::vector<int> held;
    // A connect can succeed before the server has decided anything, because the system completes
    // it in the listen queue. Being refused therefore shows as the connection ending, not as a
    // failed Dial.
    for (int i = 0; i < 3; ++i) held.push_back(Dial(server.patchPort));
    EXPECT_TRUE(EndedWithin(held[2], 5000)) << "the third connection was held";
    // The first connection is watched for 300 ms in case it is dropped late. The second has had
    // that same time by then, so a look without waiting is enough.
    EXPECT_FALSE(EndedWithin(held[0], 300));
    EXPECT_FALSE(EndedWithin(held[1], 0));
    for (int fd : held) close(fd);
    EXPECT_EQ(server.kavd.Stop(), 0);
  }
}

TEST(PatchListener, AConnectionThatSaysNothingIsLetGo) {
  ServingKavd server;
  // The default deadline is 10 seconds, longer than the 5 seconds waited below, so the test passes
  // only if the patch listener takes this option.
  ASSERT_TRUE(server.Start({"--hello-timeout", "0.3"}));
  const int fd = Dial(server.patchPort);
  EXPECT_TRUE(EndedWithin(fd, 5000)) << "a silent connection was held past the first-packet deadline";
  close(fd);
  EXPECT_EQ(server.kavd.Stop(), 0);
}

// Processor time kavd used, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program's name is in parentheses and may itself hold blanks or a ')', so counting starts
  // after the last one.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::string field;
  // Starts past the ')' and the blank, at the third field of the line, so field n lands at index n
  // - 3: 14 and 15 become 11 and 12. Running to i == size() stores the last field, which has no
  // blank after it.
  for (size_t i = close + 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // utime and stime are the 14th and 15th fields of the line, the 12th and 13th after the name.
  return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : -1;
}

TEST(PatchListener, DoesNotSpinOnceDescriptorsRunOut) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit here";
  ServingKavd server;
  // Few enough descriptors that the patch listener meets the limit before its own caps.
  ASSERT_TRUE(server.Start({}, {"/usr/bin/prlimit", "--nofile=20:20"}));
  // Sixty connections against 20 descriptors leave many in the listen queue. They keep the
  // listening socket readable, so a loop that only retried accept would wake at once, over and
  // over.
  std::vector<int> flood;
  for (int i = 0; i < 60; ++i) flood.push_back(Dial(server.patchPort));
  // Let the listener meet the limit, then watch what kavd spends while the rest wait.
  Converse(server.kavd.port(), Bytes(), 0);
  // prlimit replaces itself with the program it runs, so this process id is kavd's own.
  const long before = CpuTicks(server.kavd.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long after = CpuTicks(server.kavd.pid());
  const long hz = sysconf(_SC_CLK_TCK);
  // The ticks are measured over about one second, so the bound is a third of one processor: with
  // 100 ticks a second, fewer than 33. A spinning loop would use close to all of them.
  EXPECT_LT(after - before, hz / 3) << "kavd spun for " << (after - before) << " of " << hz << " ticks";
  for (int fd : flood)
    if (fd >= 0) close(fd);
  EXPECT_EQ(server.kavd.Stop(), 0);
}

}  // namespace
}  // namespace kavd

namespace kavd {
namespace {

// The patcher's exchange through TLS, read until the archive is whole (bounded in time).
Bytes ConverseTls(uint16_t port, const std::string& caFile, const Bytes& send, size_t want) {
  // caFile is the only source of trust set here, and with SSL_VERIFY_PEER the handshake fails
  // unless the server's certificate chains to it.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
  const int fd = Dial(port);
  // Limits each blocking receive to 20 seconds, so a silent server makes the handshake or a read
  // fail instead of hanging the test.
  timeval wait{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  Bytes got;
  // A failed Dial is caught here, before any use of the connection; the result is then empty, as
  // after a failed handshake.
  if (fd >= 0 && SSL_connect(ssl) == 1 && SSL_write(ssl, send.data(), static_cast<int>(send.size())) > 0) {
    uint8_t buf[4096];
    int n = 0;
    while (got.size() < want && (n = SSL_read(ssl, buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
  }
  // Freeing the SSL object leaves a descriptor given by SSL_set_fd open, so it is closed
  // separately below.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  if (fd >= 0) close(fd);
  return got;
}

TEST(PatchListener, ServesTheArchiveThroughTlsAndDropsClearText) {
  ServingKavd k;
  Folder keys;
  const std::string cert = keys.path() + "/cert.pem", key = keys.path() + "/key.pem";
  ASSERT_TRUE(WriteTestCertificate(cert, key, "127.0.0.1"));
  // Passing --tls-cert also makes Start leave out --plain, so both listeners speak TLS.
  ASSERT_TRUE(k.Start({"--tls-cert", cert, "--tls-key", key}));
  Bytes talk = Request(35);
  for (uint16_t t : {patchwire::kSendUpdate, patchwire::kStartStream}) {
    const Bytes f = Frame(t);
    talk.insert(talk.end(), f.begin(), f.end());
  }
  const size_t headerBytes = kBeforeArchive;
  // The server's own certificate serves as the trusted root, which works because the test wrote it
  // itself.
  const Bytes got = ConverseTls(k.patchPort, cert, talk, headerBytes + k.s.archive.size());
  ASSERT_EQ(got.size(), headerBytes + k.s.archive.size());
  EXPECT_EQ(Bytes(got.begin() + headerBytes, got.end()), k.s.archive);
  // Today's patcher, in clear, gets no offer: only the end of the connection.
  const Bytes clear = Converse(k.patchPort, talk, 1);
  EXPECT_TRUE(clear.empty() || clear[0] == 0x15) << "at most a TLS alert";
  EXPECT_EQ(k.kavd.Stop(), 0);
}

}  // namespace
}  // namespace kavd
