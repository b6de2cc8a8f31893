# Run by `cmake --install`: links bin/vlconsole to the installed program and
# registers the console's components in the registry of VL_ROOT (default
# /var/lib/vl). A staged install (DESTDIR) registers nothing: the packaged
# files are registered where they finally land.
set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/vl")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
file(CREATE_LINK "../lib/vl/vlconsole" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/vlconsole" SYMBOLIC)
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Staged install: register with ${CMAKE_INSTALL_PREFIX}/lib/vl/vlregsvr ${CMAKE_INSTALL_PREFIX}/lib/vl/VLLT.so")
  return()
endif()
# The snap-in, then the result-view controls it shows.
foreach(lib VLLT Tracebook Hostcard Doorway Freefolders)
  execute_process(COMMAND "${dir}/vlregsvr" "${dir}/${lib}.so" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "The console's ${lib}.so is not registered; run ${dir}/vlregsvr ${dir}/${lib}.so "
                    "as a user who may write the registry of VL_ROOT")
  endif()
endforeach()
if(EXISTS "${dir}/Guidehost")
  execute_process(COMMAND "${dir}/Guidehost" --regserver RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "The help program is not registered; run ${dir}/Guidehost --regserver")
  endif()
endif()
