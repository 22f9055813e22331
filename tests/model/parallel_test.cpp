// parallelFor hands out every index exactly once, whatever the thread count.
#include "model/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace quorvel {
namespace {

TEST(ParallelFor, CoversEveryIndexOnceForAnyThreadCountAndGrain) {
  struct Case {
    int threads;
    std::size_t count;
    std::size_t grain;
  };
  const Case cases[] = {{1, 1000, 7}, {3, 1000, 7},    {8, 1000, 1},   {8, 5, 64},
                        {8, 0, 16},   {2, 4097, 4096}, {0, 10000, 100}};
  for (const Case& c : cases) {
    setThreadCount(c.threads);
    std::vector<std::atomic<int>> hits(c.count);
    parallelFor(c.count, c.grain, [&](std::size_t begin, std::size_t end) {
      EXPECT_LT(begin, end);
      for (std::size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < c.count; ++i)
      ASSERT_EQ(hits[i].load(), 1) << c.threads << " threads, index " << i;
  }
  setThreadCount(0);
  EXPECT_GE(threadCount(), 1);
}

}  // namespace
}  // namespace quorvel
