// The one event loop's tag space: every epoll registration carries a 64-bit tag that says
// whose it is. Fixed tags sit below the hub's first connection id; the patch listener's and
// the control socket's connections carry a bit of their own above every hub id.
#pragma once
#include <cstdint>

namespace kavd {

constexpr uint64_t kListenTag = 1;  // the client port's listener
constexpr uint64_t kSignalTag = 2;
constexpr uint64_t kWakeTag = 3;
constexpr uint64_t kControlTag = 4;  // the admin control socket's listener
constexpr uint64_t kPatchListenTag = 5;
constexpr uint64_t kClusterTag = 6;
// Hub connections are numbered from here (Hub::nextId_).
constexpr uint64_t kFirstConnectionTag = 16;
constexpr uint64_t kPatchConnBit = 1ull << 62;
constexpr uint64_t kControlConnBit = 1ull << 63;

}  // namespace kavd
