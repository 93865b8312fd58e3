# The folder of the dependency cache that holds Lua built with this checkout's
# own patches (tools/patches/lua5.1-*.patch), as tools/build-deps.sh names it:
# each version of the patches has a folder of its own, keyed by their
# checksums. Sets `out` to <deps>/lua5.1-5.1.5-fixed-<key>/<arch>.
function(veloran_patched_lua_root out deps arch)
  file(GLOB patches CONFIGURE_DEPENDS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/patches/lua5.1-*.patch")
  list(SORT patches)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})
  set(stamp "")
  foreach(patch ${patches})
    file(SHA256 "${patch}" sum)
    string(APPEND stamp "${sum}  -\n")
  endforeach()
  string(SHA256 key "${stamp}")
  string(SUBSTRING "${key}" 0 12 key)
  set(${out} "${deps}/lua5.1-5.1.5-fixed-${key}/${arch}" PARENT_SCOPE)
endfunction()
