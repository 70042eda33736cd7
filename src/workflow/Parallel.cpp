/*
 * Runs the tasks by letting the calling thread and its helpers draw indices from one shared
 * counter, which a failure pushes to count so that nobody draws another.
 */
#include "workflow/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace flashweld {

void ForEachInParallel(std::size_t count, unsigned jobs,
                       const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        task(i);
      } catch (...) {
        const std::lock_guard lock(failure_mutex);
        // Tasks already running still finish; an exception from one of them is dropped.
        if (!failure) failure = std::current_exception();
        next = count;
      }
    }
  };
  std::vector<std::thread> threads;
  // The caller works too: 4 jobs for 10 tasks start 3 threads.
  const std::size_t extra = std::min<std::size_t>(jobs, count) - (count == 0 ? 0 : 1);
  for (std::size_t t = 0; t < extra; ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace flashweld
