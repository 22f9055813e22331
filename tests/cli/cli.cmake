# quorvel-convert and quorvel-sample, run as programs.
quorvel_add_test(cli_tests LIBS quorvel_formats SOURCES cli_test.cpp LABELS cli)
add_dependencies(cli_tests quorvel-convert quorvel-sample)
target_compile_definitions(cli_tests PRIVATE
  QUORVEL_CONVERT_PROGRAM="$<TARGET_FILE:quorvel-convert>"
  QUORVEL_SAMPLE_PROGRAM="$<TARGET_FILE:quorvel-sample>")
