# Viewer tests. The camera and view-file tests need no display; the scene
# tests draw into a real OpenGL context (Qt makes it) and must run under an
# X server such as xvfb-run: without one they fail, they never skip.
quorvel_add_test(viewer_tests LIBS quorvel_viewer
  SOURCES camera_test.cpp view_file_test.cpp)
