# The CAD-like test part of the fit benchmark (bench/fit): boxes and
# cylinders unioned and remeshed with CGAL. bench_mesh comes from
# peers.cmake (targets are resolved when the build is generated, so the
# glob's order does not matter).
find_package(CGAL REQUIRED)
add_executable(make_cad_part ${CMAKE_CURRENT_LIST_DIR}/peers/make_cad_part.cpp)
target_link_libraries(make_cad_part PRIVATE bench_mesh CGAL::CGAL)
target_compile_options(make_cad_part PRIVATE -Wno-maybe-uninitialized)
