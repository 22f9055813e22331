# Read and write speed of the PPD and SMF files on million-triangle meshes.
add_executable(io_bench ${CMAKE_CURRENT_LIST_DIR}/io_bench.cpp)
target_link_libraries(io_bench PRIVATE quorvel_formats quorvel_model)
target_compile_definitions(io_bench PRIVATE QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
