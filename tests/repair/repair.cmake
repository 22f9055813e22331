# Mesh repair: each step on a small fixture that shows it, clean meshes left
# alone, the defect count and the report texts; and, each in a watched
# child, the meshes whose repair once cost the square of a rim or a valence.
quorvel_add_test(repair_tests LIBS quorvel_repair quorvel_convert quorvel_formats
  SOURCES repair_test.cpp repair_scale_test.cpp)
