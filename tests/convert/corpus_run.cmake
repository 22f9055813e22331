# The real-world corpus run over ../shared/data (label "corpus"): read,
# convert twice, refine three levels, write every format and read back. It
# runs in the normal build only; under the sanitizers it would take too long.
quorvel_add_test(corpus_run_tests LIBS quorvel_convert quorvel_subdiv quorvel_formats
  SOURCES corpus_run_test.cpp LABELS corpus)
