// Work spread over the machine's cores for the passes whose items are
// independent (pricing every edge, quadrics per vertex, a refined level's
// positions): each item writes only its own result, so the output is the
// same for any number of threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace quorvel {

// How many threads parallelFor uses: n >= 1, or 0 for every core the
// machine reports (the default).
void setThreadCount(int n);
[[nodiscard]] int threadCount();

// Calls body(begin, end) on disjoint ranges that together cover [0, count),
// from up to threadCount() threads (the calling one among them), handing out
// ranges of `grain` items as threads come free; returns when all are done.
// With one thread, or fewer than two ranges of work, it runs in the caller.
// The body must not throw.
void parallelFor(std::size_t count, std::size_t grain,
                 const std::function<void(std::size_t begin, std::size_t end)>& body);

// A few threads kept for a loop whose steps each hand out a handful of
// independent items of microseconds each (the prices around a collapsed
// edge), where starting threads per step would cost more than the work.
// Between steps the helpers wait spinning for a while, then sleeping. Each
// item writes only its own result, so the output is the same for any
// number of helpers. Without helpers run() calls the items in order.
class WorkerTeam {
 public:
  using Item = void (*)(void* context, std::size_t i);

  explicit WorkerTeam(int helpers);
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;
  ~WorkerTeam();

  // Calls item(context, i) for every i < count, on the helpers and the
  // calling thread; returns when all have returned. Not reentrant; items
  // must not throw.
  void run(std::size_t count, Item item, void* context);
  [[nodiscard]] int helpers() const { return static_cast<int>(threads_.size()); }

 private:
  // A batch's items are claimed from `ticket_`: its step number in the high
  // 32 bits, the item count in the next 16, the next unclaimed item in the
  // low 16, so that a helper can only claim an item of the step in hand.
  bool claim(std::uint64_t& ticket);
  void work();

  alignas(64) std::atomic<std::uint64_t> ticket_{0};
  alignas(64) std::atomic<std::size_t> left_{0};
  alignas(64) std::atomic<std::uint32_t> wake_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stop_{false};
  Item item_ = nullptr;
  void* context_ = nullptr;
  std::uint32_t step_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace quorvel
