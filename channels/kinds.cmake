# The channel kinds: TCP client and server over standalone Asio, and the
# serial port.

# Asio is header-only.  Only its own headers are made visible, through a
# folder in the build tree that links to them, so that a cross compiler never
# sees the host's other headers.
set(PAVOK_ASIO_SOURCE /usr/include CACHE PATH "folder that holds asio.hpp and asio/")
if(NOT EXISTS "${PAVOK_ASIO_SOURCE}/asio.hpp")
  message(FATAL_ERROR "Asio not found in ${PAVOK_ASIO_SOURCE} (Debian package libasio-dev)")
endif()
set(asio_include "${CMAKE_BINARY_DIR}/asio-include")
file(MAKE_DIRECTORY "${asio_include}")
file(CREATE_LINK "${PAVOK_ASIO_SOURCE}/asio.hpp" "${asio_include}/asio.hpp" SYMBOLIC)
file(CREATE_LINK "${PAVOK_ASIO_SOURCE}/asio" "${asio_include}/asio" SYMBOLIC)

add_library(pavok_asio INTERFACE)
target_include_directories(pavok_asio SYSTEM INTERFACE "${asio_include}")
target_compile_definitions(pavok_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(pavok_asio INTERFACE Threads::Threads)
if(WIN32)
  target_link_libraries(pavok_asio INTERFACE ws2_32 mswsock)
endif()

target_sources(pavok_channels PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/channel_serial.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/channel_tcp_client.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/channel_tcp_server.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/comm_write.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/ip_address.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/listen_endpoints.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/peer_allow.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/refused_peer_log.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/server_access.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/socket_line.cc)
if(WIN32)
  target_sources(pavok_channels PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/comm_win32.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/listen_option_win32.cc)
else()
  target_sources(pavok_channels PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/comm_posix.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/comm_rate_posix.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/listen_option_posix.cc)
endif()
target_link_libraries(pavok_channels PRIVATE pavok_asio)

pavok_add_tests(${CMAKE_CURRENT_SOURCE_DIR}/comm_write_test.cc)
pavok_add_platform_tests(
  ${CMAKE_CURRENT_SOURCE_DIR}/channel_serial_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/channel_tcp_client_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/channel_tcp_server_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/socket_line_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/socket_test_support.cc)
if(WIN32)
  pavok_add_platform_tests(${CMAKE_CURRENT_SOURCE_DIR}/pty_pair_win32.cc)
else()
  pavok_add_platform_tests(
    ${CMAKE_CURRENT_SOURCE_DIR}/comm_posix_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/pty_pair_posix.cc)
endif()
pavok_add_tests(
  ${CMAKE_CURRENT_SOURCE_DIR}/ip_address_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/peer_allow_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/refused_peer_log_test.cc)
pavok_add_test_libraries(pavok_channels pavok_asio)
