/*
 * Checks a password against a stored hash or makes a new one, at once in the caller or on worker
 * threads. In the threaded form a job moves from the queue through a worker to the results, which
 * TakeDone empties in one swap. One mutex guards both lists and the stop flag.
 */
#include "server/hasher.h"

#include <openssl/crypto.h>

#include "server/password.h"

namespace kavd {

HashJob::~HashJob() {
  Wipe(&password);
  // Moving a job copies this array, so the moved-from job needs its own wipe.
  OPENSSL_cleanse(record.password, sizeof(record.password));
}

void RunHashJob(HashJob* job, uint32_t iterations) {
  if (job->kind == HashJob::kVerify) {
    job->ok = VerifyPassword(job->password, job->stored);
  } else {
    job->hash = HashPassword(job->password, iterations);
    job->ok = !job->hash.empty();
  }
  Wipe(&job->password);
}

void InlineHasher::Submit(HashJob job) {
  RunHashJob(&job, iterations_);
  done_.push_back(std::move(job));
}

std::vector<HashJob> InlineHasher::TakeDone() {
  std::vector<HashJob> out;
  out.swap(done_);
  return out;
}

ThreadHasher::ThreadHasher(unsigned threads, uint32_t iterations, std::function<void()> wake)
    : iterations_(iterations), wake_(std::move(wake)) {
  // With no worker, queued jobs would never finish.
  if (threads < 1) threads = 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

ThreadHasher::~ThreadHasher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    // Unstarted jobs are dropped; a hash under way still finishes before join returns, and Work
    // discards its result.
    queue_.clear();
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ThreadHasher::Submit(HashJob job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
}

std::vector<HashJob> ThreadHasher::TakeDone() {
  std::vector<HashJob> out;
  std::lock_guard<std::mutex> lock(mutex_);
  out.swap(done_);
  return out;
}

void ThreadHasher::Work() {
  for (;;) {
    HashJob job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, so Submit and TakeDone never wait for a hash.
    RunHashJob(&job, iterations_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      done_.push_back(std::move(job));
    }
    wake_();
  }
}

}  // namespace kavd
