# Run by `cmake --install` (after the files are in place): links the programs
# people type into PREFIX/bin and registers the console's plugins and class
# servers in the component registry of VL_ROOT (default /var/lib/vl). A
# staged install (DESTDIR, as the package is built) registers nothing: the
# package's configuration script registers the files where they land.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(dir "${prefix}/${VL_INSTALL_DIR}")
file(MAKE_DIRECTORY "${prefix}/bin")
foreach(p ${VL_LINKED_PROGRAMS})
  if(EXISTS "${dir}/bin/${p}")
    file(CREATE_LINK "../${VL_INSTALL_DIR}/bin/${p}" "${prefix}/bin/${p}" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${prefix}/bin/${p}")
  endif()
endforeach()
# What is registered, one "plugin FILE" or "server PROGRAM" a line, so an
# uninstall takes back the same registrations.
set(components "")
foreach(plugin ${VL_PLUGIN_FILES})
  string(APPEND components "plugin ${plugin}\n")
endforeach()
foreach(server ${VL_SERVER_PROGRAMS})
  string(APPEND components "server ${server}\n")
endforeach()
file(WRITE "${dir}/components" "${components}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/components")
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
foreach(plugin ${VL_PLUGIN_FILES})
  execute_process(COMMAND "${dir}/bin/vlregsvr" "${dir}/${plugin}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "${plugin} is not registered; run ${dir}/bin/vlregsvr ${dir}/${plugin} "
                    "as a user who may write the registry of VL_ROOT")
  endif()
endforeach()
foreach(server ${VL_SERVER_PROGRAMS})
  execute_process(COMMAND "${dir}/bin/${server}" --regserver RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "${server} is not registered; run ${dir}/bin/${server} --regserver")
  endif()
endforeach()
