# quorvel-convert --stats: the figures printed and written as JSON, and the
# options it refuses.
quorvel_add_test(convert_stats_tests LIBS quorvel_model SOURCES convert_stats_test.cpp LABELS cli)
target_compile_definitions(convert_stats_tests PRIVATE
  QUORVEL_CONVERT_TOOL="$<TARGET_FILE:quorvel-convert>")
# quorvel/version.h, for the version the JSON must name.
target_include_directories(convert_stats_tests PRIVATE ${PROJECT_BINARY_DIR}/include)
add_dependencies(convert_stats_tests quorvel-convert)
