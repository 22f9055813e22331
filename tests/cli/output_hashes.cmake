# The written-bytes contract (label "corpus"): for every input named in
# output_hashes.txt, quorvel-convert's outputs in every mode must hash as the
# table says. One test per input so that they run side by side. To rewrite
# the rows of one input after a change that means to change its output:
#   tests/cli/output_hashes.sh build/test/src/cli/quorvel-convert \
#     ../shared/data/INPUT tests/cli/output_hashes.txt build/hashes --record
set(hash_table ${CMAKE_CURRENT_SOURCE_DIR}/output_hashes.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${hash_table})
file(STRINGS ${hash_table} hash_rows)
set(hash_inputs "")
foreach(row ${hash_rows})
  string(REGEX MATCH "^[^ ]+" input "${row}")
  list(APPEND hash_inputs ${input})
endforeach()
list(REMOVE_DUPLICATES hash_inputs)
# Each input runs on one thread and on eight against the same table: the
# bytes must not depend on the thread count.
foreach(input ${hash_inputs})
  foreach(threads 1 8)
    add_test(NAME output_hashes/threads${threads}/${input}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/output_hashes.sh $<TARGET_FILE:quorvel-convert>
        ../shared/data/${input} ${hash_table}
        ${QUORVEL_TEST_OUTPUT}/output_hashes/threads${threads}/${input} -- --threads ${threads}
      WORKING_DIRECTORY ${QUORVEL_TEST_WORKDIR})
    set_tests_properties(output_hashes/threads${threads}/${input} PROPERTIES LABELS corpus)
  endforeach()
endforeach()
