// parallelFor on plain std::threads started per call: the passes that use it
// run a few times per conversion or level, so a pool would save little.
#include "model/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

std::atomic<int> requestedThreads{0};

}  // namespace

void setThreadCount(int n) { requestedThreads.store(n > 0 ? n : 0); }

int threadCount() {
  const int n = requestedThreads.load();
  if (n > 0) return n;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

void parallelFor(std::size_t count, std::size_t grain,
                 const std::function<void(std::size_t, std::size_t)>& body) {
  if (count == 0) return;
  if (grain == 0) grain = 1;
  const std::size_t ranges = (count + grain - 1) / grain;
  const std::size_t threads =
      std::min<std::size_t>(static_cast<std::size_t>(threadCount()), ranges);
  if (threads <= 1) {
    body(0, count);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t begin = next.fetch_add(grain);
      if (begin >= count) return;
      body(begin, std::min(count, begin + grain));
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t i = 0; i + 1 < threads; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (...) {
      break;  // no more threads to be had: the ones started and the caller share the rest
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
}

}  // namespace quorvel
