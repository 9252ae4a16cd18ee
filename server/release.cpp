/*
 * Checks, stores, loads and serves releases. PublishRelease verifies the archives and signatures
 * with the publisher's key, writes them to a folder beside the live one and swaps it in;
 * LoadRelease reads such a folder back into memory. PatchSession then takes one patcher through
 * request, offer and stream start, choosing the patcher's or the client's archive by the build the
 * patcher reports. The builds written to release.txt are what ties the published folder to the
 * offers made later.
 */
#include "server/release.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "proto/ace/acefmt.h"
#include "proto/bytes.h"
#include "proto/patch/buildtag.h"

namespace kavd {

namespace fs = std::filesystem;

namespace {

// The size is checked before anything is read, so a file over cap is refused without being loaded.
// A missing file fails at the same place through ec.
bool ReadFile(const fs::path& p, std::vector<uint8_t>* out, size_t cap) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec || size > cap) return false;
  std::ifstream in(p, std::ios::binary);
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.good() || in.eof();
}

bool WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk may show only here; the stream's state is therefore
  // tested after it.
  out.close();
  return static_cast<bool>(out);
}

// Every entry of an archive must extract on the client: refuse to publish one that would not.
// *programBytes gets the bytes of the entry named `program` (any case), if there is one, and
// *patcherBytes those of KAVPatch.exe.
bool CheckArchive(const std::vector<uint8_t>& a, const char* program, std::vector<uint8_t>* programBytes,
                  std::vector<uint8_t>* patcherBytes, std::string* error) {
  ace::Reader r(a.data(), a.size());
  ace::Error e = r.Open();
  ace::Entry entry;
  size_t count = 0;
  std::vector<uint8_t> data;
  while (e == ace::Error::kOk && r.Next(&entry)) {
    if (const char* why = ace::UpdateNameRefusal(entry.name)) {
      *error = "archive: " + entry.name + " is " + why;
      return false;
    }
    e = r.Extract(entry, &data);
    // KAVPatch.exe is collected whatever the program is, because a client archive may bring a
    // patcher too. In a patcher's archive both vectors get the same bytes. Should a name occur
    // twice, the later entry wins.
    if (e == ace::Error::kOk && strcasecmp(entry.name.c_str(), program) == 0) *programBytes = data;
    if (e == ace::Error::kOk && strcasecmp(entry.name.c_str(), "KAVPatch.exe") == 0) *patcherBytes = data;
    ++count;
  }
  // Next also returns false when reading breaks off, so the end of the loop alone does not mean
  // that the archive was read to its end.
  if (e == ace::Error::kOk) e = r.error();
  if (e != ace::Error::kOk) {
    *error = std::string("archive: ") + ace::ErrorText(e);
    return false;
  }
  if (count == 0) {
    *error = "archive: no entries";
    return false;
  }
  return true;
}

// The build a release names must be the one its program carries: a wrong one would make the
// server's minimum build and the installed client disagree, and every member update for ever.
bool CheckBuild(const std::vector<uint8_t>& program, const char* name, uint32_t build, std::string* error) {
  uint32_t tagged = 0;
  switch (patchwire::FindBuildTag(program.data(), program.size(), &tagged)) {
    case patchwire::TagResult::kFound:
      if (tagged == build) return true;
      *error = std::string(name) + " inside is build " + std::to_string(tagged) + ", not " + std::to_string(build);
      return false;
    // FindBuildTag finds nothing in an empty program either; the message tells an entry absent
    // from the archive from one without a tag.
    case patchwire::TagResult::kNone:
      *error = program.empty() ? std::string("the archive holds no ") + name + " to read the build from"
                               : std::string(name) + " carries no build tag: refusing to guess its build";
      return false;
    case patchwire::TagResult::kAmbiguous:
      *error = std::string(name) + " carries tags of two builds: refusing to guess";
      return false;
  }
  return false;
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Null both when the file cannot be opened and when it holds no public key in PEM form.
Key LoadKey(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  Key key(PEM_read_PUBKEY(f, nullptr, nullptr, nullptr));
  fclose(f);
  return key;
}

// ECDSA over SHA-256 of message, the way `openssl dgst -sha256 -verify` checks it.
bool Verifies(EVP_PKEY* key, const std::vector<uint8_t>& der, const uint8_t* message, size_t size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, der.data(), der.size(), message, size) == 1;
  // Accepts null, so a failed allocation needs no path of its own.
  EVP_MD_CTX_free(ctx);
  return ok;
}

// A patcher that trusts another key (the build tree's development key, say) would refuse every
// later update: the publisher's public point must be inside any KAVPatch.exe a release brings.
bool TrustsKey(const std::vector<uint8_t>& patcher, EVP_PKEY* key, std::string* error) {
  // An archive without KAVPatch.exe replaces no patcher, so there is nothing to compare.
  if (patcher.empty()) return true;
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  bool found = false;
  // Keeps the pointer below inside the buffer and catches a failed encoding, where n is not
  // positive. For a P-256 key the DER is 91 bytes, so the search is for bytes 27 to 90, just after
  // the 0x04 that marks an uncompressed point.
  if (n >= 64) {
    // The uncompressed point ends the key's DER: X then Y, as the patcher holds it.
    const uint8_t* point = der + n - 64;
    found = std::search(patcher.begin(), patcher.end(), point, point + 64) != patcher.end();
  }
  OPENSSL_free(der);
  if (!found) *error = "KAVPatch.exe inside does not trust the publisher's key (built with the development key?)";
  return found;
}

// Gives the signature in both forms: der is what Verifies hands to OpenSSL, raw the fixed-size
// form that is stored in the release and copied into an offer.
bool ReadSignature(const std::string& path, std::vector<uint8_t>* der, std::vector<uint8_t>* raw, std::string* error) {
  if (!ReadFile(path, der, 256)) {
    *error = path + ": cannot read";
    return false;
  }
  raw->assign(patchwire::kSignatureBytes, 0);
  if (!patchwire::SignatureFromDer(der->data(), der->size(), raw->data())) {
    *error = path + ": not an ECDSA signature (openssl dgst -sha256 -sign)";
    return false;
  }
  return true;
}

bool LoadSignature(const fs::path& path, uint8_t out[patchwire::kSignatureBytes]) {
  std::vector<uint8_t> sig;
  // The cap turns away longer files and the comparison shorter ones: 65 bytes fail in ReadFile, 63
  // pass it and fail here.
  if (!ReadFile(path, &sig, patchwire::kSignatureBytes) || sig.size() != patchwire::kSignatureBytes) return false;
  std::copy(sig.begin(), sig.end(), out);
  return true;
}

bool LoadPart(const fs::path& dir, const char* name, uint32_t build, ReleasePart* part, std::string* error) {
  part->build = build;
  if (!ReadFile(dir / (std::string(name) + ".ace"), &part->archive, patchwire::kMaxUpdateBytes) ||
      part->archive.empty()) {
    *error = std::string(name) + ".ace is missing, empty or too large";
    return false;
  }
  if (!LoadSignature(dir / (std::string(name) + ".sig"), part->signature)) {
    *error = std::string(name) + ".sig is missing or not 64 bytes";
    return false;
  }
  const fs::path bytesSig = dir / (std::string(name) + ".bytes.sig");
  std::error_code ec;
  // This signature is optional, but a file that is present and malformed fails the load instead of
  // being passed over. OnInput relies on hasBytesSignature before it uses the bytes.
  if (fs::exists(bytesSig, ec)) {
    part->hasBytesSignature = LoadSignature(bytesSig, part->bytesSignature);
    if (!part->hasBytesSignature) {
      *error = std::string(name) + ".bytes.sig is not 64 bytes";
      return false;
    }
  }
  return true;
}

// One part of a release, checked: the archive extracts, its program is the build named, and
// the signature (and the optional one over the bytes alone) verify with the publisher's key.
struct Part {
  std::vector<uint8_t> archive, signature, bytesSignature;
};

bool PreparePart(EVP_PKEY* key, patchwire::UpdateKind kind, uint32_t build, const std::string& archive,
                 const std::string& signature, const std::string& bytesSignature, Part* out, std::string* error) {
  const char* program = kind == patchwire::UpdateKind::kClient ? "KAV.exe" : "KAVPatch.exe";
  std::vector<uint8_t> programBytes, patcherBytes, der;
  if (!ReadFile(archive, &out->archive, patchwire::kMaxUpdateBytes) || out->archive.empty()) {
    *error = archive + ": cannot read, empty or too large";
    return false;
  }
  // The order matters: CheckArchive fills programBytes and patcherBytes, which the next two checks
  // read. Each sets *error itself, and the archive's path is then put in front.
  if (!CheckArchive(out->archive, program, &programBytes, &patcherBytes, error) ||
      !CheckBuild(programBytes, program, build, error) || !TrustsKey(patcherBytes, key, error)) {
    *error = archive + ": " + *error;
    return false;
  }
  if (!ReadSignature(signature, &der, &out->signature, error)) return false;
  uint8_t digest[32];
  unsigned int digestSize = 0;
  EVP_Digest(out->archive.data(), out->archive.size(), digest, &digestSize, EVP_sha256(), nullptr);
  // The signed statement is made from the archive's digest, the kind and the build, so a signature
  // made for patcher build 7 does not pass for client build 7 or patcher build 8, even over the
  // same archive.
  const auto statement = patchwire::Statement(digest, kind, build);
  if (!Verifies(key, der, statement.data(), statement.size())) {
    *error = signature + ": does not verify with the publisher's key as " +
             (kind == patchwire::UpdateKind::kClient ? "client" : "patcher") + " build " + std::to_string(build) +
             " (sign what acemake --statement writes)";
    return false;
  }
  if (bytesSignature.empty()) return true;
  // The second signature is over the archive's bytes themselves, with no kind or build. der is
  // reused here, as the first signature has been verified by now.
  if (!ReadSignature(bytesSignature, &der, &out->bytesSignature, error)) return false;
  if (!Verifies(key, der, out->archive.data(), out->archive.size())) {
    *error = bytesSignature + ": does not verify with the publisher's key over " + archive;
    return false;
  }
  return true;
}

// Puts the folder fresh in target's place in one step, leaving the replaced release at fresh:
// there is no moment without a live release, and a failure leaves the old one serving. Where
// the file system cannot exchange, two renames, the first undone if the second fails.
bool SwapIn(const fs::path& fresh, const fs::path& target, std::string* error) {
  std::error_code ec;
  // On a first publication there is nothing to exchange with, so a plain rename does.
  if (!fs::exists(target, ec)) {
    fs::rename(fresh, target, ec);
  } else if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    // These two errors are taken to mean that the exchange is not supported here. Others, such as
    // missing permission, are reported without trying the renames.
    if (errno != EINVAL && errno != ENOSYS) {
      ec.assign(errno, std::generic_category());
    } else {
      const fs::path aside = target.string() + ".old";
      // A folder left at .old by an interrupted run would make the rename below fail, since a
      // directory cannot be renamed onto one that is not empty.
      fs::remove_all(aside, ec);
      fs::rename(target, aside, ec);
      if (!ec) {
        fs::rename(fresh, target, ec);
        // A separate error code, so that putting the folders back does not overwrite ec, which
        // decides the result. After a success the replaced release moves to fresh, just where the
        // exchange would have left it, and the caller can clean up the same way.
        std::error_code back;
        if (ec)
          fs::rename(aside, target, back);
        else
          fs::rename(aside, fresh, back);
      }
    }
  }
  if (ec) *error = "cannot put the release in place (the old one still serves): " + ec.message();
  return !ec;
}

}  // namespace

std::string ReleaseDir(const std::string& data) { return (fs::path(data) / "release").string(); }

bool LoadRelease(const std::string& dir, Release* out, std::string* error) {
  std::ifstream in(fs::path(dir) / "release.txt");
  if (!in) {
    *error = "no release in " + dir;
    return false;
  }
  uint32_t clientBuild = 0, patcherBuild = 0;
  std::string key;
  unsigned long value = 0;
  // Reads pairs of a word and a number and stops at the first that does not parse, so lines after
  // it have no effect. Unknown words are skipped, and of a repeated one the last counts.
  while (in >> key >> value) {
    if (key == "client_build") clientBuild = static_cast<uint32_t>(value);
    if (key == "patcher_build") patcherBuild = static_cast<uint32_t>(value);
  }
  if (clientBuild == 0) {
    *error = "release.txt names no client_build";
    return false;
  }
  // Filled on the side and moved to *out only once every part has loaded, so a failed load leaves
  // the caller's release as it was.
  Release r;
  if (!LoadPart(dir, "client", clientBuild, &r.client, error)) return false;
  // No patcher_build line means that the release has no patcher; hasPatcher then stays unset and
  // patcher files are not looked for.
  if (patcherBuild != 0) {
    r.hasPatcher = true;
    if (!LoadPart(dir, "patcher", patcherBuild, &r.patcher, error)) return false;
  }
  *out = std::move(r);
  return true;
}

bool PublishRelease(const std::string& dir, const PublishRequest& q, std::string* error) {
  // Zero is how LoadRelease recognises a missing build, and 0x7FFFFFFF is the largest value a
  // signed 32-bit number holds, the type in which a patcher reports its build.
  if (q.clientBuild == 0 || q.clientBuild > 0x7FFFFFFF) {
    *error = "the client build must be a positive number";
    return false;
  }
  const Key key = LoadKey(q.publisherKey);
  if (!key) {
    *error = q.publisherKey + ": not a public key in PEM form (openssl ec -pubout)";
    return false;
  }
  // Both parts are prepared in memory before the first write, so a bad archive or signature ends
  // the call with the disk untouched.
  Part client, patcher;
  if (!PreparePart(key.get(), patchwire::UpdateKind::kClient, q.clientBuild, q.clientArchive, q.clientSignature, "",
                   &client, error))
    return false;
  if (q.patcherBuild != 0 &&
      !PreparePart(key.get(), patchwire::UpdateKind::kPatcher, q.patcherBuild, q.patcherArchive, q.patcherSignature,
                   q.patcherBytesSignature, &patcher, error))
    return false;
  // Written beside, then swapped in: a reader sees the old release or the new one, whole.
  const fs::path target(dir), fresh = target.string() + ".new";
  std::error_code ec;
  // Clears what a failed run may have left. A stale patcher.bytes.sig would otherwise be published
  // along with the new files and picked up by LoadPart.
  fs::remove_all(fresh, ec);
  fs::create_directories(fresh, ec);
  std::ostringstream text;
  // For client build 120 and patcher build 7 the file reads "client_build 120" and "patcher_build
  // 7", one to a line; without a patcher the second line is left out.
  text << "client_build " << q.clientBuild << "\n";
  if (q.patcherBuild) text << "patcher_build " << q.patcherBuild << "\n";
  const std::string t = text.str();
  bool ok = !ec && WriteFile(fresh / "client.ace", client.archive) && WriteFile(fresh / "client.sig", client.signature) &&
            WriteFile(fresh / "release.txt", std::vector<uint8_t>(t.begin(), t.end()));
  if (ok && q.patcherBuild)
    ok = WriteFile(fresh / "patcher.ace", patcher.archive) && WriteFile(fresh / "patcher.sig", patcher.signature);
  // Empty unless PreparePart was given a bytes signature, which PublishRelease passes for the
  // patcher only.
  if (ok && !patcher.bytesSignature.empty()) ok = WriteFile(fresh / "patcher.bytes.sig", patcher.bytesSignature);
  if (!ok) {
    *error = "cannot write " + fresh.string();
    return false;
  }
  if (!SwapIn(fresh, target, error)) {
    fs::remove_all(fresh, ec);
    return false;
  }
  // The new release is live by now, so a failure to delete is not reported; the next publication
  // clears the folder first.
  fs::remove_all(fresh, ec);  // the release it replaced, if any
  return true;
}

// Runs the exchange as a fixed sequence kept in three flags: the request sets requested_, the call
// for the offer sentOffer_, the stream start done_. A packet out of turn, or a repeated one,
// returns false, on which PatchPort closes the connection without flushing out. Input may be split
// anywhere, as buffer_ keeps an unfinished packet for the next call.
bool PatchSession::OnInput(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  while (size > 0) {
    // Append may take less than it is given; draining whole packets then makes room for the rest.
    const size_t took = buffer_.Append(data, size);
    data += took;
    size -= took;
    std::vector<patchwire::PacketBuffer::Packet> packets;
    if (buffer_.Drain(&packets) == patchwire::PacketBuffer::State::kBlocked) return false;
    for (const auto& p : packets) {
      if (done_) return false;  // nothing is expected once the stream was sent
      std::vector<uint8_t> framed;
      if (p.type == patchwire::kUpdateRequest && !requested_) {
        proto::Reader r(p.payload.data(), p.payload.size());
        const int32_t build = r.i32();
        if (r.failed() || !release_) return false;
        requested_ = true;
        // With patcher build 7 in the release, a patcher reporting 6 is offered the patcher's
        // archive, while one reporting 7 or more gets the client's. One session offers a single
        // archive, since requested_ blocks a second request.
        const bool patcherOld = release_->hasPatcher && build < static_cast<int32_t>(release_->patcher.build);
        offered_ = patcherOld ? &release_->patcher : &release_->client;
        // Patchers older than kFirstBoundPatcher get the signature over the bare archive if the
        // offered part has one, and otherwise the one over the statement.
        bytesSigned_ = build < patchwire::kFirstBoundPatcher && offered_->hasBytesSignature;
        patchwire::Frame(patcherOld ? patchwire::kPatcherUpdate : patchwire::kClientUpdate, nullptr, 0, &framed);
      } else if (p.type == patchwire::kSendUpdate && requested_ && !sentOffer_) {
        sentOffer_ = true;
        patchwire::Offer offer;
        offer.size = static_cast<uint32_t>(offered_->archive.size());
        offer.build = offered_->build;
        const uint8_t* signature = bytesSigned_ ? offered_->bytesSignature : offered_->signature;
        std::copy(signature, signature + patchwire::kSignatureBytes, offer.signature);
        const std::vector<uint8_t> payload = patchwire::OfferPayload(offer);
        patchwire::Frame(patchwire::kUpdateOffer, payload.data(), payload.size(), &framed);
      } else if (p.type == patchwire::kStartStream && sentOffer_) {
        done_ = true;
        // The start gets no framed reply: what follows on the connection is the archive itself,
        // which Flush sends once out is empty.
        continue;
      } else {
        return false;  // out of order: this is not a patcher
      }
      out->insert(out->end(), framed.begin(), framed.end());
    }
  }
  return true;
}

}  // namespace kavd
