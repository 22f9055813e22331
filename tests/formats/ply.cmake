# The PLY reader (our own, without Assimp).
quorvel_add_test(ply_file_tests LIBS quorvel_formats
  SOURCES ply_file_test.cpp LABELS formats)
