// quorvel-convert run as a user runs it, through the shell, for the tests
// of its command line: each test target defines QUORVEL_CONVERT_TOOL.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "test_mesh.h"

namespace quorvel::test {

// `arg` as one shell word.
inline std::string quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// How a run's standard streams are set up: standard input from a file
// (/dev/null when none), standard output into a file unless `outputTo`
// redirects it elsewhere (">&-", ">/dev/full"), and $TMPDIR.
struct Streams {
  Streams(std::string from = "", std::string to = "", std::string folder = "")
      : input(std::move(from)), outputTo(std::move(to)), temporaryFolder(std::move(folder)) {}
  std::string input;
  std::string outputTo;
  std::string temporaryFolder;
};

inline ToolRun runTool(const std::vector<std::string>& args, const Streams& streams = {}) {
  static int runs = 0;
  const std::string stem = outputPath("tool_run_" + std::to_string(++runs));
  std::string command;
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
  // " " + quoted(...) here.
  if (!streams.temporaryFolder.empty()) {
    command += "TMPDIR=";
    command += quoted(streams.temporaryFolder);
    command += ' ';
  }
  command += quoted(QUORVEL_CONVERT_TOOL);
  for (const std::string& a : args) {
    command += ' ';
    command += quoted(a);
  }
  command += " <";
  command += quoted(streams.input.empty() ? "/dev/null" : streams.input);
  command += ' ';
  if (streams.outputTo.empty()) {
    command += '>';
    command += quoted(stem + ".out");
  } else {
    command += streams.outputTo;
  }
  command += " 2>";
  command += quoted(stem + ".err");
  const int raw = std::system(command.c_str());
  ToolRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  if (streams.outputTo.empty()) r.out = readFileText(stem + ".out");
  r.err = readFileText(stem + ".err");
  return r;
}

// What a Python script prints for a file given as its one argument, or
// "failed: " and what it printed when it fails (a JSON parser's complaint).
inline std::string pythonOutput(const char* script, const std::string& file) {
  static int runs = 0;
  const std::string printed = outputPath("python_" + std::to_string(++runs) + ".txt");
  const std::string command =
      "python3 -c " + quoted(script) + " " + quoted(file) + " >" + quoted(printed) + " 2>&1";
  const int raw = std::system(command.c_str());
  const std::string text = readFileText(printed);
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 0 ? text : "failed: " + text;
}

}  // namespace quorvel::test
