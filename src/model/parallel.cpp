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

namespace {

constexpr std::uint64_t kIndexMask = 0xFFFF;
constexpr int kCountShift = 16;
constexpr int kStepShift = 32;
constexpr std::size_t kMaxTeamItems = kIndexMask;
// How long an idle helper spins before it sleeps: long enough to span the
// serial work between two steps of a conversion (a collapse), short enough
// that a finished loop does not hold cores busy.
constexpr int kSpinRounds = 1 << 15;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

WorkerTeam::WorkerTeam(int helpers) {
  for (int i = 0; i < helpers; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (...) {
      break;  // fewer helpers: the caller does the rest
    }
  }
}

WorkerTeam::~WorkerTeam() {
  stop_.store(true);
  wake_.fetch_add(1);
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool WorkerTeam::claim(std::uint64_t& ticket) {
  for (;;) {
    const std::uint64_t count = (ticket >> kCountShift) & kIndexMask;
    if ((ticket & kIndexMask) >= count) return false;
    if (ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel,
                                      std::memory_order_acquire))
      return true;
  }
}

void WorkerTeam::run(std::size_t count, Item item, void* context) {
  if (count == 0) return;
  if (threads_.empty() || count == 1 || count > kMaxTeamItems) {
    for (std::size_t i = 0; i < count; ++i) item(context, i);
    return;
  }
  item_ = item;
  context_ = context;
  ++step_;
  left_.store(count, std::memory_order_relaxed);
  const std::uint64_t start = (std::uint64_t(step_) << kStepShift) |
                              (std::uint64_t(count) << kCountShift);
  ticket_.store(start, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) > 0) {
    wake_.fetch_add(1);
    wake_.notify_all();
  }
  std::uint64_t ticket = start;
  while (claim(ticket)) {
    item(context, ticket & kIndexMask);
    left_.fetch_sub(1, std::memory_order_release);
    ++ticket;
  }
  // A helper holds an item; should it have lost its core, let it have ours.
  for (int spins = 0; left_.load(std::memory_order_acquire) != 0; ++spins) {
    if (spins < kSpinRounds)
      relax();
    else
      std::this_thread::yield();
  }
}

void WorkerTeam::work() {
  std::uint64_t seen = 0;
  int idle = 0;
  for (;;) {
    std::uint64_t ticket = ticket_.load(std::memory_order_acquire);
    if (ticket != seen && claim(ticket)) {
      // The claim succeeded on this step's ticket, so item_ and context_
      // are this step's (written before the ticket was published).
      item_(context_, ticket & kIndexMask);
      left_.fetch_sub(1, std::memory_order_release);
      idle = 0;
      continue;
    }
    seen = ticket;
    if (stop_.load(std::memory_order_relaxed)) return;
    if (++idle < kSpinRounds) {
      relax();
      continue;
    }
    // Sleep until the next step or the end; the wake counter is read
    // before the last look at the ticket, so a step published in between
    // is not slept through.
    const std::uint32_t w = wake_.load();
    sleepers_.fetch_add(1);
    if (ticket_.load() == seen && !stop_.load()) wake_.wait(w);
    sleepers_.fetch_sub(1);
    idle = 0;
  }
}

}  // namespace quorvel
