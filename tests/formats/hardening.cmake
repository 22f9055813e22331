# Hardening of the readers: the fuzz corpora and kept crash inputs replayed
# through the fuzz targets' checks (reading, repair, conversion and
# refinement), and files of absurd declared size read under a memory watch.
quorvel_add_test(fuzz_replay_tests
  LIBS quorvel_formats quorvel_viewer quorvel_convert quorvel_subdiv quorvel_repair
  SOURCES fuzz_replay_test.cpp ${PROJECT_SOURCE_DIR}/fuzz/fuzz_checks.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/repair_checks.cpp
  LABELS fuzz-replay)
target_include_directories(fuzz_replay_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)

find_package(ZLIB REQUIRED)
quorvel_add_test(large_input_tests LIBS quorvel_formats quorvel_subdiv ZLIB::ZLIB
  SOURCES large_input_test.cpp LABELS limits)
