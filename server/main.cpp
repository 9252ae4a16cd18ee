// kavd: the reference KAV server. See README.md for its options and admin commands.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/admin.h"
#include "server/log.h"
#include "server/loop.h"
#include "server/options.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool admin = !args.empty() && args[0] == "admin";
  if (admin) args.erase(args.begin());
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    fputs(kavd::kUsage, stdout);
    return 0;
  }
  kavd::Options options;
  std::vector<std::string> rest;
  std::string error;
  if (!kavd::ParseOptions(args, &options, &rest, &error)) {
    fprintf(stderr, "kavd: %s\n%s", error.c_str(), kavd::kUsage);
    return 2;
  }
  // The database's side files (-wal, -shm) and everything else in the data folder hold member
  // rows or keys: nobody else may read them.
  umask(077);
  if (admin) return kavd::RunAdmin(options, rest);
  if (!rest.empty()) {
    fprintf(stderr, "kavd: unknown argument %s\n%s", rest[0].c_str(), kavd::kUsage);
    return 2;
  }
  kavd::SetQuiet(options.quiet);
  kavd::SetLineLimit(options.logLinesPerMinute);
  return kavd::RunServer(options);
}
