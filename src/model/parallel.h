// Work spread over the machine's cores for the passes whose items are
// independent (pricing every edge, quadrics per vertex, a refined level's
// positions): each item writes only its own result, so the output is the
// same for any number of threads.
#pragma once

#include <cstddef>
#include <functional>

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

}  // namespace quorvel
