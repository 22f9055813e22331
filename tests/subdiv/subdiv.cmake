# Loop refinement and level stepping, and the exact replay of ring sums.
quorvel_add_test(subdiv_tests LIBS quorvel_subdiv quorvel_convert
  SOURCES subdivision_test.cpp periodic_sum_test.cpp)
