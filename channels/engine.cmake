# The channel engine.
target_sources(pavok_channels PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/channel.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/channel_engine.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/channel_figures.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/channel_line.cc)

pavok_add_tests(
  ${CMAKE_CURRENT_SOURCE_DIR}/channel_engine_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/channel_test.cc)
pavok_add_test_libraries(pavok_channels)
