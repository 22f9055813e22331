# PPD and SMF files, the shared text reading and number formatting, mesh
# files chosen by extension, and round trips of the real meshes.
quorvel_add_test(ppd_smf_tests LIBS quorvel_formats
  SOURCES text_reader_test.cpp ppd_file_test.cpp smf_file_test.cpp mesh_io_test.cpp
          real_meshes_test.cpp
  LABELS formats)
