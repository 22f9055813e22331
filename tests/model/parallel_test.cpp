// parallelFor hands out every index exactly once, whatever the thread count.
#include "model/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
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

// A team runs step after step with few items each; every item of every step
// must run exactly once and see its own step's context, also after the
// helpers have gone to sleep between steps, and with more items than a
// ticket numbers (run in order by the caller).
TEST(WorkerTeam, EveryItemOfEveryStepRunsOnceWithItsStepsContext) {
  struct Step {
    std::vector<std::atomic<int>>* hits;
    int number;
    std::atomic<int>* wrongStep;
    const int* current;
  };
  for (int helpers : {0, 1, 3}) {
    WorkerTeam team(helpers);
    EXPECT_EQ(team.helpers(), helpers);
    int current = 0;
    std::atomic<int> wrongStep{0};
    for (int number = 1; number <= 3000; ++number) {
      current = number;
      const std::size_t count = number == 1500 ? 70000 : static_cast<std::size_t>(number % 13);
      std::vector<std::atomic<int>> hits(count);
      Step step{&hits, number, &wrongStep, &current};
      team.run(
          count,
          [](void* context, std::size_t i) {
            Step& s = *static_cast<Step*>(context);
            if (*s.current != s.number) s.wrongStep->fetch_add(1);
            (*s.hits)[i].fetch_add(1);
          },
          &step);
      for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(hits[i].load(), 1) << helpers << " helpers, step " << number << ", item " << i;
      if (number % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(wrongStep.load(), 0);
  }
}

}  // namespace
}  // namespace quorvel
