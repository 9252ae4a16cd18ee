// acemake: packs a folder into an ACE 1.0 archive, the form our patcher extracts.
//   acemake [-s] ARCHIVE FOLDER     (-s: store, default: compress)
// Every file below FOLDER goes in, named by its path relative to FOLDER. A name that would not
// extract safely is an error: a release must never carry one.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "proto/ace/acefmt.h"
#include "proto/ace/acepack.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  acepack::Method method = acepack::Method::kCompressed;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "-s") == 0) {
    method = acepack::Method::kStored;
    ++arg;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: acemake [-s] ARCHIVE FOLDER\n");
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
  for (const fs::path& p : paths) {
    acepack::File f;
    f.name = p.lexically_relative(folder).generic_string();
    for (char& c : f.name)
      if (c == '/') c = '\\';
    if (!ace::IsSafeName(f.name)) {
      std::fprintf(stderr, "acemake: refusing unsafe name %s\n", f.name.c_str());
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
    files.push_back(std::move(f));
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
