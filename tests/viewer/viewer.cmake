# Viewer tests. The camera and view-file tests need no display; the scene
# tests draw into a real OpenGL context (Qt makes it), each test process on a
# virtual X display of its own.
quorvel_add_test(viewer_tests LIBS quorvel_viewer
  SOURCES camera_test.cpp camera_fit_test.cpp deviation_test.cpp drawing_frame_test.cpp
          stand_in_test.cpp view_file_test.cpp)

# Qt only makes the context and reads pixels back; the drawing code is plain
# OpenGL.
find_package(Qt6 REQUIRED COMPONENTS Gui OpenGL)
add_library(quorvel_gl_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/gl_harness.cpp)
target_link_libraries(quorvel_gl_harness PUBLIC Qt6::Gui Qt6::OpenGL OpenGL::GL)
target_include_directories(quorvel_gl_harness PUBLIC ${CMAKE_CURRENT_LIST_DIR})
quorvel_add_test(viewer_scene_tests OWN_DISPLAY LIBS quorvel_viewer quorvel_gl_harness
  SOURCES scene_test.cpp scene_scale_test.cpp scene_motion_test.cpp LABELS gl)

# A real mesh, its first Loop level and its conversion.
quorvel_add_test(viewer_level_tests OWN_DISPLAY
  LIBS quorvel_viewer quorvel_gl_harness quorvel_formats quorvel_subdiv quorvel_convert
  SOURCES level_frame_test.cpp LABELS gl)
