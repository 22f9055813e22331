# Distances between a surface and the mesh it was made from, and the search
# for the fewest vertices within a distance.
quorvel_add_test(fit_tests LIBS quorvel_fit quorvel_subdiv quorvel_convert quorvel_formats
  SOURCES fit_distance_test.cpp distance_search_test.cpp)
