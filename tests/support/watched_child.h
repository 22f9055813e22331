// Runs a piece of work in a child process watched by the test: a child that
// grows past its memory limit or runs past its time limit is killed and the
// test told how it ended, so that a regression to a runaway fails the test
// instead of hanging it or taking the machine down.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace quorvel::test {

struct WatchedOutcome {
  bool exitedNormally = false;
  std::string howItEnded;  // for a failure message
  std::string report;      // what the work returned
  long peakGrowthMb = 0;   // peak resident set above the test process at fork time
  double seconds = 0.0;    // wall time of the child
};

// `work` runs in the child with its standard output sent to /dev/null; what
// it returns comes back as the report.
WatchedOutcome runWatched(const std::function<std::string()>& work, long limitMb,
                          std::chrono::seconds timeLimit);

}  // namespace quorvel::test
