# Extended VRML writer and sniffer, the VRML97 import (Coin3D), and the
# common mesh formats (Assimp).
find_package(ZLIB REQUIRED)
quorvel_add_test(vrml_tests LIBS quorvel_formats ZLIB::ZLIB
  SOURCES evrml_file_test.cpp vrml_import_test.cpp LABELS formats)
quorvel_add_test(common_formats_tests LIBS quorvel_formats
  SOURCES common_formats_test.cpp LABELS formats)
