# Our refinement of tagged meshes against OpenSubdiv's (Debian's
# libosd-dev), when it is installed; OpenSubdiv is for the tests only.
find_path(QUORVEL_OSD_INCLUDE opensubdiv/far/topologyRefiner.h)
find_library(QUORVEL_OSD_CPU osdCPU)
if(QUORVEL_OSD_INCLUDE AND QUORVEL_OSD_CPU)
  quorvel_add_test(subdiv_opensubdiv_tests LIBS quorvel_subdiv quorvel_convert ${QUORVEL_OSD_CPU}
    SOURCES opensubdiv_reference_test.cpp)
  target_include_directories(subdiv_opensubdiv_tests SYSTEM PRIVATE ${QUORVEL_OSD_INCLUDE})
else()
  message(STATUS "OpenSubdiv (libosd-dev) not found: no comparison with its refinement")
endif()
