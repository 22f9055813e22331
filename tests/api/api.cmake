# The public interface through the shared library alone, and the installed
# package used by a project of its own (find_package and pkg-config).
add_executable(api_tests api_test.cpp)
target_link_libraries(api_tests PRIVATE Quorvel::quorvel GTest::gtest_main)
target_compile_definitions(api_tests PRIVATE QUORVEL_TEST_OUTPUT="${QUORVEL_TEST_OUTPUT}")
gtest_discover_tests(api_tests WORKING_DIRECTORY ${QUORVEL_TEST_WORKDIR} DISCOVERY_TIMEOUT 60)

add_test(NAME api/installed_package
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/installed_package.sh ${PROJECT_BINARY_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/consumer ${QUORVEL_TEST_OUTPUT}/installed_package
  WORKING_DIRECTORY ${QUORVEL_TEST_WORKDIR})
set_tests_properties(api/installed_package PROPERTIES LABELS install)
