# Frames per second of the view on meshes of 100k to 3.3M triangles: still,
# while the camera moves (the stand-in), before buffer objects and at the
# renderer's one-buffer limit. Needs an X display (xvfb-run); Qt only makes
# the context, as in the drawing tests.
find_package(Qt6 REQUIRED COMPONENTS Gui OpenGL)
add_executable(frame_bench ${CMAKE_CURRENT_LIST_DIR}/frame_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/viewer/gl_harness.cpp)
target_include_directories(frame_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/viewer)
target_link_libraries(frame_bench PRIVATE quorvel_viewer quorvel_formats quorvel_subdiv
  quorvel_model Qt6::Gui Qt6::OpenGL)
