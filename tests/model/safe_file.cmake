# Replacing files through a temporary: links, modes, owners, stale
# temporaries, long names and failure reasons.
quorvel_add_test(safe_file_tests LIBS quorvel_model SOURCES safe_file_test.cpp LABELS model)
