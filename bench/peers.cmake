# Side-by-side peers: small programs of ours that run established simplifiers
# and OpenMesh's Loop subdivider on the same files as Quorvel. Their libraries
# are linked here only, never into the product.
find_package(OpenMesh REQUIRED)
find_package(CGAL REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(meshoptimizer REQUIRED)

add_library(bench_mesh STATIC ${CMAKE_CURRENT_LIST_DIR}/peers/bench_mesh.cpp)
target_include_directories(bench_mesh PUBLIC ${CMAKE_CURRENT_LIST_DIR}/peers)

add_executable(openmesh_decimate ${CMAKE_CURRENT_LIST_DIR}/peers/openmesh_decimate.cpp)
target_link_libraries(openmesh_decimate PRIVATE bench_mesh OpenMeshCore OpenMeshTools)

add_executable(openmesh_loop ${CMAKE_CURRENT_LIST_DIR}/peers/openmesh_loop.cpp)
target_link_libraries(openmesh_loop PRIVATE bench_mesh OpenMeshCore OpenMeshTools)

add_executable(cgal_simplify ${CMAKE_CURRENT_LIST_DIR}/peers/cgal_simplify.cpp)
target_link_libraries(cgal_simplify PRIVATE bench_mesh CGAL::CGAL Eigen3::Eigen)
# GCC 12 flags a copy of an Eigen 4x4 matrix inside CGAL's quadric storage as
# maybe uninitialised; it is the peer's header, not our code.
target_compile_options(cgal_simplify PRIVATE -Wno-maybe-uninitialized)

add_executable(meshopt_simplify ${CMAKE_CURRENT_LIST_DIR}/peers/meshopt_simplify.cpp)
target_link_libraries(meshopt_simplify PRIVATE bench_mesh meshoptimizer::meshoptimizer)

