# Hardening of the readers: the fuzz corpora and kept crash inputs replayed
# through the fuzz targets' checks (with conversion and refinement when those
# libraries are built), and files of absurd declared size read under a
# memory watch.
set(replay_libs quorvel_formats quorvel_viewer)
set(replay_converts FALSE)
if(TARGET quorvel_convert AND TARGET quorvel_subdiv)
  list(APPEND replay_libs quorvel_convert quorvel_subdiv)
  set(replay_converts TRUE)
endif()
quorvel_add_test(fuzz_replay_tests LIBS ${replay_libs}
  SOURCES fuzz_replay_test.cpp ${PROJECT_SOURCE_DIR}/fuzz/fuzz_checks.cpp
  LABELS fuzz-replay)
target_include_directories(fuzz_replay_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
if(replay_converts)
  target_compile_definitions(fuzz_replay_tests PRIVATE QUORVEL_FUZZ_CONVERT=1)
endif()

find_package(ZLIB REQUIRED)
quorvel_add_test(large_input_tests LIBS quorvel_formats quorvel_subdiv ZLIB::ZLIB
  SOURCES large_input_test.cpp LABELS limits)
