# The OBJ writer's crease and corner tags and the reader's word on them.
quorvel_add_test(obj_tags_tests LIBS quorvel_formats SOURCES obj_tags_test.cpp LABELS formats)
