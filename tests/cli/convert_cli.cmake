# quorvel-convert as a user runs it: conversion targets, levels, markers,
# usage errors and the progress bar's silence off a terminal.
quorvel_add_test(convert_cli_tests LIBS quorvel_formats quorvel_model
  SOURCES convert_cli_test.cpp)
target_compile_definitions(convert_cli_tests PRIVATE
  QUORVEL_CONVERT_TOOL="$<TARGET_FILE:quorvel-convert>")
add_dependencies(convert_cli_tests quorvel-convert)
