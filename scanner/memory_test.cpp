// An entry that cannot be built for want of memory is a failure of that one server, never a
// crash: every allocation of the build is made to fail in turn, once and from then on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "scanner/q2query.h"

namespace {

// Allocations still to succeed before the next one fails; negative: none fails.
thread_local long t_allocationsLeft = -1;
thread_local bool t_failOnce = false;
thread_local bool t_failed = false;

void* Allocate(std::size_t size) {
  if (t_allocationsLeft == 0) {
    t_failed = true;
    if (t_failOnce) t_allocationsLeft = -1;
    throw std::bad_alloc();
  }
  if (t_allocationsLeft > 0) --t_allocationsLeft;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace scout {
namespace {

TEST(OutOfMemory, EveryFailedAllocationIsAFailureOfThatServerOnly) {
  std::string reply = "\xFF\xFF\xFF\xFFprint\n\\hostname\\real\\mapname\\q2dm1\\dmflags\\16\n";
  for (int i = 0; i < 8; ++i) reply += "3 40 \"player" + std::to_string(i) + "\"\n";
  CServerQuery query("q2.example.net", 27910);
  query.RunAttempts(1, [&](char* buffer, size_t* length, uint32_t* ms) {
    std::memcpy(buffer, reply.data(), reply.size());
    *length = reply.size();
    *ms = 30;
    return true;
  });
  for (const bool once : {true, false}) {
    bool reachedTheEnd = false;
    for (long k = 0; k < 100000 && !reachedTheEnd; ++k) {
      SCOPED_TRACE(std::string(once ? "only" : "from") + " allocation " + std::to_string(k));
      ScanBudget budget;
      t_failOnce = once;
      t_failed = false;
      t_allocationsLeft = k;
      std::unique_ptr<CServerEntry> entry = ListedEntry(query, &budget);
      t_allocationsLeft = -1;
      reachedTheEnd = !t_failed;  // the build made no more than k allocations
      if (reachedTheEnd) {
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ("real", entry->name);
      } else if (entry) {
        EXPECT_EQ("q2.example.net - (no memory)", entry->name);
        EXPECT_TRUE(entry->rules.empty());
      } else {
        EXPECT_FALSE(once) << "one failed allocation still lists the server";
      }
    }
    EXPECT_TRUE(reachedTheEnd);
  }
}

}  // namespace
}  // namespace scout
