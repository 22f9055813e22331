# Quorvel's side of the comparison with the peers (bench/peers.cmake) and the
# fit tool that measures every result the same way. Uses bench_mesh and CGAL
# from peers.cmake, which the alphabetical glob of bench/CMakeLists.txt
# includes first.
add_executable(quorvel_simplify ${CMAKE_CURRENT_LIST_DIR}/quorvel_simplify.cpp)
target_link_libraries(quorvel_simplify PRIVATE bench_mesh quorvel_repair quorvel_convert
  quorvel_subdiv quorvel_formats quorvel_model)

# The fit tool measures with the product's fit library, as --report does.
add_executable(fit_distance ${CMAKE_CURRENT_LIST_DIR}/fit_distance.cpp)
target_link_libraries(fit_distance PRIVATE bench_mesh quorvel_fit quorvel_subdiv
  quorvel_formats quorvel_model)
