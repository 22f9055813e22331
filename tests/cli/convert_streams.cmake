# quorvel-convert's command-line conventions: --version and -h, "-" for the
# standard streams, --faces and --ratio, the report on standard output.
quorvel_add_test(convert_streams_tests LIBS quorvel_formats quorvel_model
  SOURCES convert_streams_test.cpp LABELS cli)
target_compile_definitions(convert_streams_tests PRIVATE
  QUORVEL_CONVERT_TOOL="$<TARGET_FILE:quorvel-convert>")
# quorvel/version.h, for the version the tool must print.
target_include_directories(convert_streams_tests PRIVATE ${PROJECT_BINARY_DIR}/include)
add_dependencies(convert_streams_tests quorvel-convert)
