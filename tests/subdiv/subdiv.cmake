# Loop refinement and level stepping.
quorvel_add_test(subdiv_tests LIBS quorvel_subdiv quorvel_convert
  SOURCES subdivision_test.cpp)
