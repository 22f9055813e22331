# Conversion tests: the stages one by one, the loops and their stop rules,
# determinism, and the robustness run over every real mesh.
quorvel_add_test(convert_tests LIBS quorvel_convert quorvel_formats
  SOURCES error_metric_test.cpp neighbourhood_test.cpp collapse_queue_test.cpp
          edge_collapse_test.cpp conversion_test.cpp conversion_check_test.cpp
          feature_conversion_test.cpp)
quorvel_add_test(convert_robustness_tests LIBS quorvel_convert quorvel_formats
  SOURCES robustness_test.cpp
  LABELS robustness)
# Meshes with a vertex of huge valence, converted in a watched child.
quorvel_add_test(convert_hub_tests LIBS quorvel_convert
  SOURCES hub_test.cpp LABELS limits)
