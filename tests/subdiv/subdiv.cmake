# Loop refinement and level stepping, the exact replay of ring sums, and the
# move of a mesh onto its limit surface.
quorvel_add_test(subdiv_tests LIBS quorvel_subdiv quorvel_convert
  SOURCES subdivision_test.cpp periodic_sum_test.cpp limit_test.cpp)
