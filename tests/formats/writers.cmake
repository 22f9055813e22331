# The OBJ, PLY and STL writers, the warnings for what a file holds that the
# mesh does not keep, and glTF through Assimp.
quorvel_add_test(mesh_writers_tests LIBS quorvel_formats
  SOURCES mesh_writers_test.cpp LABELS formats)
