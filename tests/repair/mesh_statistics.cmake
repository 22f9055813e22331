# Mesh statistics: each figure on a small mesh that shows it, all the
# defects at once, sound meshes against their own records, and the rows.
quorvel_add_test(mesh_statistics_tests LIBS quorvel_repair SOURCES mesh_statistics_test.cpp)
