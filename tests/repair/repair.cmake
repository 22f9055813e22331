# Mesh repair: each step on a small fixture that shows it, clean meshes left
# alone, the defect count and the report texts.
quorvel_add_test(repair_tests LIBS quorvel_repair quorvel_convert quorvel_formats
  SOURCES repair_test.cpp)
