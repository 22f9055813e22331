# The desktop application's tests: the real main window, each test process
# on a virtual X display of its own (focus and activation are the
# display's), with the prompt seam answered by the tests.
find_package(Qt6 REQUIRED COMPONENTS Test)
quorvel_add_test(app_tests OWN_DISPLAY
  LIBS quorvel_app quorvel_fit quorvel_formats Qt6::Test
  SOURCES app_fixture.cpp
          app_state_test.cpp
          ui_prompts_test.cpp
          main_frame_test.cpp
          convert_dialog_test.cpp
          quorvel_view_test.cpp
          quorvel_app_test.cpp
          end_to_end_test.cpp
          mends_test.cpp
          conveniences_test.cpp
          repair_option_test.cpp
          fit_readout_test.cpp
          view_at_scale_test.cpp
          additions_test.cpp
          mesh_statistics_window_test.cpp
          display_items_test.cpp
  LABELS gui)
