quorvel_add_test(model_tests LIBS quorvel_model
  SOURCES mesh_test.cpp vector_test.cpp topology_test.cpp parallel_test.cpp pool_test.cpp
          plane_test.cpp features_test.cpp)
