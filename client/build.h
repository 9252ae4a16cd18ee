// The build number this client announces; each build of the program links its own.
#pragma once
#include <cstdint>

uint32_t ClientBuild();
