# Loop refinement of meshes with crease edges and corners, on made shapes.
quorvel_add_test(subdiv_crease_tests LIBS quorvel_subdiv quorvel_convert
  SOURCES creases_test.cpp)
