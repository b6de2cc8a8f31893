# Where an installation puts things, and the rules every component uses.
#
#   PREFIX/lib/vl/            the install folder: instance folders, the
#                             console's plugins, html/, samples/, vlPremHelp/
#   PREFIX/lib/vl/bin/        every program
#   PREFIX/bin/               links to the programs people type
#
# The Debian package keeps its instance folders in /var/lib/vl/instances,
# which its configuration script links as /usr/lib/vl/instances.
#
# Installing registers every console plugin and every program that serves
# classes of its own in the component registry (RegisterComponents.cmake);
# the Debian package does the same when it is configured.
set(VL_INSTALL_DIR lib/vl)
# The Debian package installs under /usr.
set(VL_PACKAGE_PREFIX /usr)

# A console plugin (a module library listing its classes): installed into
# the install folder and registered.
function(vl_install_plugin target)
  install(TARGETS ${target} LIBRARY DESTINATION ${VL_INSTALL_DIR})
  set_property(GLOBAL APPEND PROPERTY VL_CONSOLE_PLUGINS ${target})
endfunction()

# A program that registers its own classes when run with --regserver.
function(vl_install_server target)
  install(TARGETS ${target} RUNTIME DESTINATION ${VL_INSTALL_DIR}/bin)
  set_property(GLOBAL APPEND PROPERTY VL_CONSOLE_SERVERS ${target})
endfunction()

# Programs that get a link in PREFIX/bin.
function(vl_install_link)
  set_property(GLOBAL APPEND PROPERTY VL_LINKED_PROGRAMS ${ARGN})
endfunction()

# Called once every component is known: the registration step of
# `cmake --install` and the package's maintainer scripts.
function(vl_install_registration)
  get_property(plugins GLOBAL PROPERTY VL_CONSOLE_PLUGINS)
  get_property(servers GLOBAL PROPERTY VL_CONSOLE_SERVERS)
  get_property(links GLOBAL PROPERTY VL_LINKED_PROGRAMS)
  set(VL_PLUGIN_FILES)
  foreach(t ${plugins})
    list(APPEND VL_PLUGIN_FILES "$<TARGET_FILE_NAME:${t}>")
  endforeach()
  set(VL_SERVER_PROGRAMS)
  foreach(t ${servers})
    list(APPEND VL_SERVER_PROGRAMS "$<TARGET_FILE_NAME:${t}>")
  endforeach()
  install(CODE "set(VL_INSTALL_DIR \"${VL_INSTALL_DIR}\")
set(VL_PLUGIN_FILES \"${VL_PLUGIN_FILES}\")
set(VL_SERVER_PROGRAMS \"${VL_SERVER_PROGRAMS}\")
set(VL_LINKED_PROGRAMS \"${links}\")")
  install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/RegisterComponents.cmake)

  # The maintainer scripts name the same files, space separated.
  string(REPLACE ";" " " VL_PLUGIN_FILES "${VL_PLUGIN_FILES}")
  string(REPLACE ";" " " VL_SERVER_PROGRAMS "${VL_SERVER_PROGRAMS}")
  set(VL_PACKAGE_DIR "${VL_PACKAGE_PREFIX}/${VL_INSTALL_DIR}")
  file(READ ${CMAKE_SOURCE_DIR}/installer/debian/other-installation.sh VL_OTHER_INSTALLATION)
  foreach(script preinst postinst prerm postrm)
    configure_file(${CMAKE_SOURCE_DIR}/installer/debian/${script}.in
                   ${CMAKE_BINARY_DIR}/installer/debian/${script}.in @ONLY)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/installer/debian/${script}
         INPUT ${CMAKE_BINARY_DIR}/installer/debian/${script}.in
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
endfunction()
