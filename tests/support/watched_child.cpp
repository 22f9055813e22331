/*
 * Runs a piece of work in a forked child, so that a crash, runaway memory or an endless loop ends
 * the child and not the test process. The child sends its report through a pipe while the parent
 * drains it, polls for the exit and checks memory and time against the limits. The ending is then
 * sorted into one reason, or marked as normal.
 */
#include "watched_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace quorvel::test {
namespace {

// Resident set of a process in kB, from /proc (0 once it is gone).
long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// Stops at the end of the pipe and also on an error, which is how a non-blocking pipe reports that
// it is empty for now.
void drain(int fd, std::string& into) {
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<size_t>(n));
}

}  // namespace

WatchedOutcome runWatched(const std::function<std::string()>& work, long limitMb,
                          std::chrono::seconds timeLimit) {
  WatchedOutcome out;
  int fds[2];
  if (pipe(fds) != 0) {
    out.howItEnded = "pipe failed";
    return out;
  }
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(stdout);
  const long baseKb = residentKb(getpid());
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (std::FILE* quiet = std::freopen("/dev/null", "w", stdout); !quiet) _exit(3);
    const std::string report = work();
    (void)!write(fds[1], report.data(), report.size());
    close(fds[1]);
    _exit(0);  // leaves the test framework's state to the parent
  }
  close(fds[1]);
  const auto start = std::chrono::steady_clock::now();
  bool killed = false;
  int status = 0;
  rusage usage{};
  // The pipe is drained while waiting so a long report never blocks the child.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  for (;;) {
    drain(fds[0], out.report);
    // Once the child is reaped its pid may be reused, so the loop ends before the pid is read or
    // signalled again.
    if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
    const long growthMb = (residentKb(pid) - baseKb) / 1024;
    if (!killed && growthMb > limitMb) {
      kill(pid, SIGKILL);
      killed = true;
      out.howItEnded = "stopped at " + std::to_string(growthMb) + " MB, above its limit of " +
                       std::to_string(limitMb) + " MB";
    } else if (!killed && std::chrono::steady_clock::now() - start > timeLimit) {
      kill(pid, SIGKILL);
      killed = true;
      out.howItEnded = "stopped after running for more than " +
                       std::to_string(timeLimit.count()) + " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Picks up what the child wrote between the last drain and its exit.
  drain(fds[0], out.report);
  close(fds[0]);
  // The child's pages shared with the parent count in both; never below 0.
  out.peakGrowthMb = std::max(0L, (usage.ru_maxrss - baseKb) / 1024);
  // Keeps the reason set in the loop, which the signal branch would replace with a crash by
  // SIGKILL.
  if (killed) return out;
  if (WIFSIGNALED(status)) {
    out.howItEnded = std::string("crashed with signal ") + strsignal(WTERMSIG(status));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    out.howItEnded = "exited with status " + std::to_string(WEXITSTATUS(status));
  } else if (out.report.empty()) {
    // The peak is checked again because a short spike can fall between two polls.
    out.howItEnded = "ended without a report";
  } else if (out.peakGrowthMb > limitMb) {
    out.howItEnded = "peaked at " + std::to_string(out.peakGrowthMb) + " MB, above its limit of " +
                     std::to_string(limitMb) + " MB";
  } else {
    out.exitedNormally = true;
  }
  return out;
}

}  // namespace quorvel::test
