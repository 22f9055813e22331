# Frame time of the OpenGL drawing on a 640k-triangle mesh: immediate mode
# against vertex arrays. Needs an X display (xvfb-run); Qt only makes the
# context, as in the drawing tests.
find_package(Qt6 REQUIRED COMPONENTS Gui OpenGL)
add_executable(frame_bench ${CMAKE_CURRENT_LIST_DIR}/frame_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/viewer/gl_harness.cpp)
target_include_directories(frame_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/viewer)
target_link_libraries(frame_bench PRIVATE quorvel_viewer quorvel_model Qt6::Gui Qt6::OpenGL)
