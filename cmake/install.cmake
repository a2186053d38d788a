# Installation layout and packages.
#
# Windows: `cpack` in the cross build makes a ZIP of the service program and
# the installer, side by side as the installer expects them, with a ready
# settings file.
#
# Linux: `cmake --install` puts the daemon in <prefix>/sbin, its settings in
# /etc/pavok-interface (Pavok-Interface.ini, naming the data and log folders
# below), data under /var/lib/pavok-interface, the log under
# /var/log/pavok-interface, and a systemd unit that runs the daemon with
# --home /etc/pavok-interface as its own user pavok, a sysusers.d file that
# makes that user, a tmpfiles.d file that makes its folders, and a logrotate
# configuration for the log.  An existing Pavok-Interface.ini is kept.
# `cpack` makes a Debian package of the same layout, whose postinst makes the
# user and the folders.

set(CPACK_PACKAGE_NAME "PavokInterface")
set(CPACK_PACKAGE_VENDOR "Pavok")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pavok-Interface communications gateway")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS pavok_interface pavok_installer RUNTIME DESTINATION .)
  # The settings file the service reads beside itself.
  install(FILES "${CMAKE_SOURCE_DIR}/cmake/dist/Pavok-Interface.ini" DESTINATION .)
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_SYSTEM_NAME "win64")
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
set(PAVOK_INSTALL_CONFIG_DIR "/etc/pavok-interface" CACHE PATH
    "folder of Pavok-Interface.ini (the daemon's --home)")
set(PAVOK_INSTALL_DATA_DIR "/var/lib/pavok-interface" CACHE PATH
    "data folder named in the installed Pavok-Interface.ini")
set(PAVOK_INSTALL_LOG_DIR "/var/log/pavok-interface" CACHE PATH
    "log folder named in the installed Pavok-Interface.ini")
set(PAVOK_INSTALL_UNIT_DIR "/lib/systemd/system" CACHE PATH "folder of the systemd unit")
set(PAVOK_INSTALL_LOGROTATE_DIR "/etc/logrotate.d" CACHE PATH
    "folder of the logrotate configuration")
set(PAVOK_INSTALL_SYSUSERS_DIR "/usr/lib/sysusers.d" CACHE PATH
    "folder of the sysusers.d file that makes the daemon's user")
set(PAVOK_INSTALL_TMPFILES_DIR "/usr/lib/tmpfiles.d" CACHE PATH
    "folder of the tmpfiles.d file that makes the data and log folders")
# The daemon's own user and group; never root.
set(PAVOK_USER "pavok")

install(TARGETS pavok_interface RUNTIME DESTINATION "${CMAKE_INSTALL_SBINDIR}")
# The companion tool; installed, it finds the data folder with
# --home /etc/pavok-interface (or PAVOK_HOME).
install(TARGETS pavokctl RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

configure_file("${CMAKE_SOURCE_DIR}/cmake/Pavok-Interface.ini.in"
               "${CMAKE_BINARY_DIR}/generated/install/Pavok-Interface.ini" @ONLY)
set(PAVOK_UNIT_TEMPLATE "${CMAKE_SOURCE_DIR}/service/pavok-interface.service.in")

# The unit names the daemon by the prefix given at install time
# (cmake --install --prefix, or the package's), so it is written then.
install(CODE "
  set(PAVOK_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/pavok-interface\")
  set(PAVOK_CONFIG_DIR \"${PAVOK_INSTALL_CONFIG_DIR}\")
  set(PAVOK_DATA_DIR \"${PAVOK_INSTALL_DATA_DIR}\")
  set(PAVOK_LOG_DIR \"${PAVOK_INSTALL_LOG_DIR}\")
  set(PAVOK_USER \"${PAVOK_USER}\")
  configure_file(\"${PAVOK_UNIT_TEMPLATE}\"
                 \"${CMAKE_BINARY_DIR}/generated/install/pavok-interface.service\" @ONLY)
  file(INSTALL DESTINATION \"${PAVOK_INSTALL_UNIT_DIR}\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/generated/install/pavok-interface.service\")
")

# Settings an administrator has edited are kept.  (file(INSTALL) adds
# DESTDIR itself.)
install(CODE "
  set(ini \"\$ENV{DESTDIR}${PAVOK_INSTALL_CONFIG_DIR}/Pavok-Interface.ini\")
  if(EXISTS \"\${ini}\")
    message(STATUS \"Keeping: \${ini}\")
  else()
    file(INSTALL DESTINATION \"${PAVOK_INSTALL_CONFIG_DIR}\" TYPE FILE
         FILES \"${CMAKE_BINARY_DIR}/generated/install/Pavok-Interface.ini\")
  endif()
")

# Weekly rotation of the log, compressed, four kept.
configure_file("${CMAKE_SOURCE_DIR}/cmake/pavok-interface.logrotate.in"
               "${CMAKE_BINARY_DIR}/generated/install/pavok-interface" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/generated/install/pavok-interface"
        DESTINATION "${PAVOK_INSTALL_LOGROTATE_DIR}")

# The daemon's user and its folders: made by the package's postinst, or by
# hand after `cmake --install` (systemd-sysusers, systemd-tmpfiles --create).
foreach(kind sysusers tmpfiles)
  configure_file("${CMAKE_SOURCE_DIR}/cmake/pavok-interface.${kind}.in"
                 "${CMAKE_BINARY_DIR}/generated/install/${kind}/pavok-interface.conf" @ONLY)
endforeach()
install(FILES "${CMAKE_BINARY_DIR}/generated/install/sysusers/pavok-interface.conf"
        DESTINATION "${PAVOK_INSTALL_SYSUSERS_DIR}")
install(FILES "${CMAKE_BINARY_DIR}/generated/install/tmpfiles/pavok-interface.conf"
        DESTINATION "${PAVOK_INSTALL_TMPFILES_DIR}")

install(DIRECTORY DESTINATION "${PAVOK_INSTALL_DATA_DIR}")
install(DIRECTORY DESTINATION "${PAVOK_INSTALL_LOG_DIR}")

# Debian package: the same layout under /usr, the settings file as a
# configuration file, the service enabled and started on installation.
set(CPACK_GENERATOR "DEB")
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_PACKAGE_NAME "pavok-interface")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pavok <support@pavok.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd")
# Rotates the log with the configuration in /etc/logrotate.d.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate")
set(PAVOK_DEBIAN_DIR "${CMAKE_BINARY_DIR}/generated/debian")
file(WRITE "${PAVOK_DEBIAN_DIR}/conffiles"
     "${PAVOK_INSTALL_CONFIG_DIR}/Pavok-Interface.ini\n${PAVOK_INSTALL_LOGROTATE_DIR}/pavok-interface\n")
foreach(script postinst prerm postrm)
  configure_file("${CMAKE_SOURCE_DIR}/cmake/debian/${script}" "${PAVOK_DEBIAN_DIR}/${script}"
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                 GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PAVOK_DEBIAN_DIR}/conffiles;${PAVOK_DEBIAN_DIR}/postinst;${PAVOK_DEBIAN_DIR}/prerm;${PAVOK_DEBIAN_DIR}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
