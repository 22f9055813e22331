# Conversion tests: the stages one by one, the loops and their stop rules,
# determinism, and the robustness run over every real mesh.
quorvel_add_test(convert_robustness_tests LIBS quorvel_convert quorvel_formats
  SOURCES robustness_test.cpp
  LABELS robustness)
