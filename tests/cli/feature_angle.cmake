# quorvel-convert --feature-angle, run as a program.
quorvel_add_test(cli_feature_angle_tests LIBS quorvel_formats SOURCES feature_angle_test.cpp LABELS cli)
add_dependencies(cli_feature_angle_tests quorvel-convert)
target_compile_definitions(cli_feature_angle_tests PRIVATE
  QUORVEL_CONVERT_PROGRAM="$<TARGET_FILE:quorvel-convert>")
