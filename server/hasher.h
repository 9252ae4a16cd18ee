// Password hashing off the event loop. A deliberately slow hash would stall every connection if
// the loop ran it, so jobs go to worker threads and come back as results the loop picks up.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proto/records.h"

namespace kavd {

struct HashJob {
  enum Kind { kVerify, kMake } kind = kVerify;
  uint64_t conn = 0;         // connection that asked
  uint32_t address = 0;      // its address, for counting failures and sign-ups
  uint32_t member = 0;       // kVerify: who signs in
  bool known = true;         // kVerify: false when checked against a stand-in hash
  std::string password;      // wiped when the job is destroyed
  std::string stored;        // kVerify: the stored hash
  std::string quickCheck;    // kVerify: kept as the member's quick check when the password is right
  USER_INFO_STRUCT record{};  // kMake: the signup record
  // Filled by the worker.
  bool ok = false;
  std::string hash;          // kMake: the new hash

  HashJob() = default;
  HashJob(HashJob&&) = default;
  HashJob& operator=(HashJob&&) = default;
  ~HashJob();
};

class Hasher {
 public:
  virtual ~Hasher() = default;
  virtual void Submit(HashJob job) = 0;
  virtual std::vector<HashJob> TakeDone() = 0;
};

// Runs each job as it is submitted; for tests and fuzzing, where the loop is not running.
class InlineHasher : public Hasher {
 public:
  explicit InlineHasher(uint32_t iterations) : iterations_(iterations) {}
  void Submit(HashJob job) override;
  std::vector<HashJob> TakeDone() override;

 private:
  uint32_t iterations_;
  std::vector<HashJob> done_;
};

// Worker threads. `wake` is called from a worker after a result is ready; it must be safe from
// any thread (the loop writes an eventfd).
class ThreadHasher : public Hasher {
 public:
  ThreadHasher(unsigned threads, uint32_t iterations, std::function<void()> wake);
  ~ThreadHasher() override;
  void Submit(HashJob job) override;
  std::vector<HashJob> TakeDone() override;

 private:
  void Work();

  uint32_t iterations_;
  std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<HashJob> queue_;
  std::vector<HashJob> done_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

void RunHashJob(HashJob* job, uint32_t iterations);

}  // namespace kavd
