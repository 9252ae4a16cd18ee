// The build number this patcher announces; each build of the program links its own.
#pragma once
#include <cstdint>

int32_t PatcherBuild();
