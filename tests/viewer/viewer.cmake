# Viewer tests. The camera and view-file tests need no display; the scene
# tests draw into a real OpenGL context (Qt makes it) and must run under an
# X server such as xvfb-run: without one they fail, they never skip.
quorvel_add_test(viewer_tests LIBS quorvel_viewer
  SOURCES camera_test.cpp camera_fit_test.cpp view_file_test.cpp)

# Qt only makes the context and reads pixels back; the drawing code is plain
# OpenGL.
find_package(Qt6 REQUIRED COMPONENTS Gui OpenGL)
add_library(quorvel_gl_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/gl_harness.cpp)
target_link_libraries(quorvel_gl_harness PUBLIC Qt6::Gui Qt6::OpenGL OpenGL::GL)
target_include_directories(quorvel_gl_harness PUBLIC ${CMAKE_CURRENT_LIST_DIR})
quorvel_add_test(viewer_scene_tests LIBS quorvel_viewer quorvel_gl_harness
  SOURCES scene_test.cpp LABELS gl)

# A real mesh and its first Loop level, once the readers and the refinement
# exist.
if(TARGET quorvel_formats AND TARGET quorvel_subdiv)
  quorvel_add_test(viewer_level_tests
    LIBS quorvel_viewer quorvel_gl_harness quorvel_formats quorvel_subdiv
    SOURCES level_frame_test.cpp LABELS gl)
endif()
