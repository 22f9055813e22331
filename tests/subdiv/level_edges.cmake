# The direct edge builder of a refined level against buildEdges, entity by
# entity, on made and real meshes.
quorvel_add_test(subdiv_level_edges_tests LIBS quorvel_subdiv quorvel_convert quorvel_formats
  SOURCES level_edges_test.cpp)
