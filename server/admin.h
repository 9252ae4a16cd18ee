#pragma once
#include <string>
#include <vector>

#include "server/options.h"

namespace kavd {

// args: the command and its words, the common options already taken out. Returns the exit code.
int RunAdmin(const Options& options, const std::vector<std::string>& args);

}  // namespace kavd
