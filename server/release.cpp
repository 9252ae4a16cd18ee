#include "server/release.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "proto/ace/acefmt.h"
#include "proto/bytes.h"

namespace kavd {

namespace fs = std::filesystem;

namespace {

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
  out.close();
  return static_cast<bool>(out);
}

// Every entry of an archive must extract on the client: refuse to publish one that would not.
bool CheckArchive(const std::vector<uint8_t>& a, std::string* error) {
  ace::Reader r(a.data(), a.size());
  ace::Error e = r.Open();
  ace::Entry entry;
  size_t count = 0;
  std::vector<uint8_t> data;
  while (e == ace::Error::kOk && r.Next(&entry)) {
    e = r.Extract(entry, &data);
    ++count;
  }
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

bool LoadPart(const fs::path& dir, const char* name, uint32_t build, ReleasePart* part, std::string* error) {
  part->build = build;
  std::vector<uint8_t> sig;
  if (!ReadFile(dir / (std::string(name) + ".ace"), &part->archive, patchwire::kMaxUpdateBytes) ||
      part->archive.empty()) {
    *error = std::string(name) + ".ace is missing, empty or too large";
    return false;
  }
  if (!ReadFile(dir / (std::string(name) + ".sig"), &sig, 64) || sig.size() != patchwire::kSignatureBytes) {
    *error = std::string(name) + ".sig is missing or not 64 bytes";
    return false;
  }
  std::copy(sig.begin(), sig.end(), part->signature);
  return true;
}

bool PreparePart(const std::string& archive, const std::string& signature, std::vector<uint8_t>* bytes,
                 std::vector<uint8_t>* raw, std::string* error) {
  std::vector<uint8_t> der;
  if (!ReadFile(archive, bytes, patchwire::kMaxUpdateBytes) || bytes->empty()) {
    *error = archive + ": cannot read, empty or too large";
    return false;
  }
  if (!CheckArchive(*bytes, error)) {
    *error = archive + ": " + *error;
    return false;
  }
  if (!ReadFile(signature, &der, 256)) {
    *error = signature + ": cannot read";
    return false;
  }
  raw->assign(patchwire::kSignatureBytes, 0);
  if (!patchwire::SignatureFromDer(der.data(), der.size(), raw->data())) {
    *error = signature + ": not an ECDSA signature (openssl dgst -sha256 -sign)";
    return false;
  }
  return true;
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
  while (in >> key >> value) {
    if (key == "client_build") clientBuild = static_cast<uint32_t>(value);
    if (key == "patcher_build") patcherBuild = static_cast<uint32_t>(value);
  }
  if (clientBuild == 0) {
    *error = "release.txt names no client_build";
    return false;
  }
  Release r;
  if (!LoadPart(dir, "client", clientBuild, &r.client, error)) return false;
  if (patcherBuild != 0) {
    r.hasPatcher = true;
    if (!LoadPart(dir, "patcher", patcherBuild, &r.patcher, error)) return false;
  }
  *out = std::move(r);
  return true;
}

bool PublishRelease(const std::string& dir, const PublishRequest& q, std::string* error) {
  if (q.clientBuild == 0 || q.clientBuild > 0x7FFFFFFF) {
    *error = "the client build must be a positive number";
    return false;
  }
  std::vector<uint8_t> client, clientSig, patcher, patcherSig;
  if (!PreparePart(q.clientArchive, q.clientSignature, &client, &clientSig, error)) return false;
  if (q.patcherBuild != 0 && !PreparePart(q.patcherArchive, q.patcherSignature, &patcher, &patcherSig, error))
    return false;
  // Written beside, then swapped in: a reader sees the old release or the new one, whole.
  const fs::path target(dir), fresh = target.string() + ".new", old = target.string() + ".old";
  std::error_code ec;
  fs::remove_all(fresh, ec);
  fs::create_directories(fresh, ec);
  std::ostringstream text;
  text << "client_build " << q.clientBuild << "\n";
  if (q.patcherBuild) text << "patcher_build " << q.patcherBuild << "\n";
  const std::string t = text.str();
  bool ok = !ec && WriteFile(fresh / "client.ace", client) && WriteFile(fresh / "client.sig", clientSig) &&
            WriteFile(fresh / "release.txt", std::vector<uint8_t>(t.begin(), t.end()));
  if (ok && q.patcherBuild)
    ok = WriteFile(fresh / "patcher.ace", patcher) && WriteFile(fresh / "patcher.sig", patcherSig);
  if (!ok) {
    *error = "cannot write " + fresh.string();
    return false;
  }
  fs::remove_all(old, ec);
  if (fs::exists(target)) fs::rename(target, old, ec);
  fs::rename(fresh, target, ec);
  if (ec) {
    *error = "cannot put the release in place: " + ec.message();
    return false;
  }
  fs::remove_all(old, ec);
  return true;
}

bool PatchSession::OnInput(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  while (size > 0) {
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
        const bool patcherOld = release_->hasPatcher && build < static_cast<int32_t>(release_->patcher.build);
        offered_ = patcherOld ? &release_->patcher : &release_->client;
        patchwire::Frame(patcherOld ? patchwire::kPatcherUpdate : patchwire::kClientUpdate, nullptr, 0, &framed);
      } else if (p.type == patchwire::kSendUpdate && requested_ && !sentOffer_) {
        sentOffer_ = true;
        patchwire::Offer offer;
        offer.size = static_cast<uint32_t>(offered_->archive.size());
        std::copy(offered_->signature, offered_->signature + patchwire::kSignatureBytes, offer.signature);
        const std::vector<uint8_t> payload = patchwire::OfferPayload(offer);
        patchwire::Frame(patchwire::kUpdateOffer, payload.data(), payload.size(), &framed);
      } else if (p.type == patchwire::kStartStream && sentOffer_) {
        done_ = true;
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
