# quorvel-convert --best (and --refit) with --limit, run as a program: the
# refit fits the mesh of limit points that is written.
quorvel_add_test(cli_best_limit_tests LIBS quorvel_fit quorvel_subdiv quorvel_formats
  SOURCES best_limit_test.cpp LABELS cli)
add_dependencies(cli_best_limit_tests quorvel-convert)
target_compile_definitions(cli_best_limit_tests PRIVATE
  QUORVEL_CONVERT_TOOL="$<TARGET_FILE:quorvel-convert>")
