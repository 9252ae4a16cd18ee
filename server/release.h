// The release that kavd's patch listener serves: in <data>/release/, the client update and
// (optionally) the patcher update, each an ACE archive with the publisher's signature, and
// release.txt with their builds. The client build is also the minimum build the port-2600
// server accepts, so the two servers can never disagree.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "proto/patch/patchwire.h"

namespace kavd {

struct ReleasePart {
  uint32_t build = 0;
  std::vector<uint8_t> archive;
  uint8_t signature[patchwire::kSignatureBytes] = {};  // over the statement (kind and build bound)
  // The patcher part may also carry a signature over the archive's bytes alone, which is all
  // that patchers older than patchwire::kFirstBoundPatcher check: with it they update themselves.
  bool hasBytesSignature = false;
  uint8_t bytesSignature[patchwire::kSignatureBytes] = {};
};

struct Release {
  ReleasePart client;
  bool hasPatcher = false;
  ReleasePart patcher;
};

std::string ReleaseDir(const std::string& data);

// Reads the release in dir; false with *error when it is missing or broken.
bool LoadRelease(const std::string& dir, Release* out, std::string* error);

struct PublishRequest {
  std::string publisherKey;                    // the public key (PEM) every signature must verify with
  uint32_t clientBuild = 0;
  std::string clientArchive, clientSignature;  // files; the signature as OpenSSL writes it (DER)
  uint32_t patcherBuild = 0;                   // 0: no patcher update
  std::string patcherArchive, patcherSignature;
  std::string patcherBytesSignature;           // optional: over patcher.ace itself, for old patchers
};
// Checks and copies a release into dir, replacing the one there as a whole. Each signature
// must verify with the publisher's key, and each build must be the one tagged inside the
// program it brings (KAV.exe, KAVPatch.exe).
bool PublishRelease(const std::string& dir, const PublishRequest& request, std::string* error);

// One connection of the patch protocol: what it answers to what it receives.
class PatchSession {
 public:
  explicit PatchSession(std::shared_ptr<const Release> release) : release_(std::move(release)) {}
  // Takes received bytes, appends what to send to *out. False when the connection should end
  // (a broken stream or nothing to offer); once the archive is due, done() is true and the
  // archive, the release's own copy shared by every session, is to be sent after *out.
  bool OnInput(const uint8_t* data, size_t size, std::vector<uint8_t>* out);
  bool done() const { return done_; }
  const std::vector<uint8_t>* archive() const { return done_ ? &offered_->archive : nullptr; }

 private:
  std::shared_ptr<const Release> release_;
  patchwire::PacketBuffer buffer_;
  const ReleasePart* offered_ = nullptr;
  bool bytesSigned_ = false;
  bool requested_ = false;
  bool sentOffer_ = false;
  bool done_ = false;
};

}  // namespace kavd
