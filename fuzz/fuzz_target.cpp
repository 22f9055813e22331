// One libFuzzer entry point, built once per reader (QUORVEL_FUZZ_READER names
// it): the input goes to a file, through the reader and the mesh checks.
#include <cstddef>
#include <cstdint>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvel::fuzz::runOrAbort(quorvel::fuzz::Reader::QUORVEL_FUZZ_READER, data, size);
  return 0;
}
