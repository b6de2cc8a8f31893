# The engine's folders, lowest layer first. Each includes only from those
# before it; the program folder on top is the only one that knows them all.
set(VL_ENGINE_LAYERS runtime common config stores logs learning proxy admin program)

# Sets VL_ENGINE_SOURCES and VL_ENGINE_INCLUDE_DIRS for the tree at TOP
# (every engine source but the program's entry point).
function(vl_engine_sources TOP)
  set(sources)
  set(dirs ${TOP}/platform)
  foreach(layer ${VL_ENGINE_LAYERS})
    file(GLOB layer_sources CONFIGURE_DEPENDS ${TOP}/engine/${layer}/*.cpp)
    list(APPEND sources ${layer_sources})
    list(APPEND dirs ${TOP}/engine/${layer})
  endforeach()
  file(GLOB platform_sources CONFIGURE_DEPENDS ${TOP}/platform/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/vl_main\\.cpp$")
  set(VL_ENGINE_SOURCES ${platform_sources} ${sources} PARENT_SCOPE)
  set(VL_ENGINE_INCLUDE_DIRS ${dirs} PARENT_SCOPE)
endfunction()
