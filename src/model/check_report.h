// The findings of a debug checker: printf-style lines, at most `limit`.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

class CheckReport {
 public:
  explicit CheckReport(std::size_t limit) : limit_(limit) {}
  [[nodiscard]] bool full() const { return out_.size() >= limit_; }
  template <typename... Args>
  void add(const char* format, Args... args) {
    if (full()) return;
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    out_.emplace_back(buf);
  }
  std::vector<std::string> take() { return std::move(out_); }

 private:
  std::size_t limit_;
  std::vector<std::string> out_;
};

}  // namespace quorvel
