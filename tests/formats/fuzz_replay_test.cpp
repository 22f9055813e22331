// Replays the fuzz corpora (fuzz/corpus/<target>) and every input that once
// made a fuzz target fail (fuzz/regressions/<target>) through the same
// reader and checks as the fuzz targets (for the repair target: the OBJ
// reader, the repair and the conversions after it), so a fixed fault stays
// fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_checks.h"

namespace quorvel::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* folder : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(QUORVEL_SOURCE_DIR) / "fuzz" / folder / target;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());  // a stable order makes a failure easy to repeat
  return files;
}

std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void PrintTo(const ReaderInfo& info, std::ostream* os) { *os << info.name; }

namespace {

class FuzzReplay : public ::testing::TestWithParam<ReaderInfo> {};

TEST_P(FuzzReplay, EveryKeptInputReadsWithoutFault) {
  const ReaderInfo& info = GetParam();
  const std::vector<fs::path> inputs = inputsOf(info.name);
  ASSERT_FALSE(inputs.empty()) << "no seed inputs for " << info.name;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    // The fuzz targets read from a file of this name; an input whose fault
    // depends on its own name (a world that inlines itself) replays alike.
    const std::string bytes = bytesOf(input);
    const std::string path = writeInputFile(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size(), info.extension);
    for (const std::string& fault : runInput(info.reader, path)) ADD_FAILURE() << fault;
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, FuzzReplay, ::testing::ValuesIn(readerTable()),
                         [](const ::testing::TestParamInfo<ReaderInfo>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace quorvel::fuzz
