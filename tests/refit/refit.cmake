# The global refit of a control mesh: a better fit, the same bytes for any
# number of threads, boundaries, non-manifold spots and crease tags (the
# tagged shapes of tests/support/crease_shapes).
quorvel_add_test(refit_tests LIBS quorvel_refit quorvel_fit quorvel_subdiv quorvel_convert
  SOURCES refit_test.cpp)
