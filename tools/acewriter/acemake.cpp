// acemake: packs a folder into an ACE 1.0 archive, the form our patcher extracts, and writes
// the statement a publisher signs for it.
//   acemake [-s] ARCHIVE FOLDER     (-s: store, default: compress)
//   acemake --statement client|patcher BUILD ARCHIVE OUT
// Every file below FOLDER goes in, named by its path relative to FOLDER. A name that would not
// extract safely is an error: a release must never carry one. The statement binds the archive's
// SHA-256 to the kind and build, so its signature cannot be replayed as anything else.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "proto/ace/acefmt.h"
#include "proto/ace/acepack.h"
#include "proto/patch/patchwire.h"

namespace fs = std::filesystem;

namespace {

int Statement(char** argv) {
  const std::string kind = argv[0];
  char* end = nullptr;
  const unsigned long build = std::strtoul(argv[1], &end, 10);
  if ((kind != "client" && kind != "patcher") || *end != '\0' || build == 0 || build > 0x7FFFFFFF) {
    std::fprintf(stderr, "acemake: the statement needs client or patcher and a positive build\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<uint8_t> archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "acemake: cannot read %s\n", argv[2]);
    return 1;
  }
  uint8_t digest[32];
  unsigned int size = 0;
  EVP_Digest(archive.data(), archive.size(), digest, &size, EVP_sha256(), nullptr);
  const auto statement = patchwire::Statement(
      digest, kind == "client" ? patchwire::UpdateKind::kClient : patchwire::UpdateKind::kPatcher,
      static_cast<uint32_t>(build));
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(statement.data()), static_cast<std::streamsize>(statement.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "acemake: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--statement") == 0) return Statement(argv + 2);
  acepack::Method method = acepack::Method::kCompressed;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "-s") == 0) {
    method = acepack::Method::kStored;
    ++arg;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: acemake [-s] ARCHIVE FOLDER\n       acemake --statement client|patcher BUILD ARCHIVE OUT\n");
    return 2;
  }
  const fs::path archive = argv[arg];
  const fs::path folder = argv[arg + 1];
  std::error_code ec;
  std::vector<fs::path> paths;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) paths.push_back(it->path());
  if (ec) {
    std::fprintf(stderr, "acemake: %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(paths.begin(), paths.end());
  std::vector<acepack::File> files;
  uint64_t total = 0;
  for (const fs::path& p : paths) {
    acepack::File f;
    f.name = p.lexically_relative(folder).generic_string();
    for (char& c : f.name)
      if (c == '/') c = '\\';
    if (const char* why = ace::UpdateNameRefusal(f.name)) {
      std::fprintf(stderr, "acemake: refusing %s: %s\n", f.name.c_str(), why);
      return 1;
    }
    std::ifstream in(p, std::ios::binary);
    f.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "acemake: cannot read %s\n", p.c_str());
      return 1;
    }
    if (f.data.size() > ace::kMaxEntryBytes) {
      std::fprintf(stderr, "acemake: %s is too large\n", f.name.c_str());
      return 1;
    }
    total += f.data.size();
    files.push_back(std::move(f));
    if (files.size() > ace::kMaxEntries || total > ace::kMaxTotalBytes) {
      std::fprintf(stderr, "acemake: %s holds more than a patcher unpacks (%u files, %llu MiB)\n", folder.c_str(),
                   ace::kMaxEntries, static_cast<unsigned long long>(ace::kMaxTotalBytes >> 20));
      return 1;
    }
  }
  const std::vector<uint8_t> bytes = acepack::Build(files, method);
  std::ofstream out(archive, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "acemake: cannot write %s\n", archive.c_str());
    return 1;
  }
  return 0;
}
