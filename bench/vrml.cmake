# Import speed of a VRML97 world with one large face set, against reading
# the same mesh as SMF.
add_executable(vrml_import_bench ${CMAKE_CURRENT_LIST_DIR}/vrml_import_bench.cpp)
target_link_libraries(vrml_import_bench PRIVATE quorvel_formats quorvel_model)
