# Imported targets over the cross-built dependency cache (tools/build-deps.sh).

function(veloran_import name)
  cmake_parse_arguments(ARG "" "ROOT" "LIBS;DEFINES;DEPENDS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set(libs)
  foreach(lib ${ARG_LIBS})
    list(APPEND libs ${ARG_ROOT}/lib/lib${lib}.a)
  endforeach()
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ARG_ROOT}/include"
    INTERFACE_LINK_LIBRARIES "${libs};${ARG_DEPENDS}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}")
endfunction()

veloran_import(dep::gtest ROOT ${VELORAN_GOOGLETEST_ROOT} LIBS gmock gtest)
veloran_import(dep::gtest_main ROOT ${VELORAN_GOOGLETEST_ROOT} LIBS gmock_main DEPENDS dep::gtest)
veloran_import(dep::protobuf ROOT ${VELORAN_PROTOBUF_ROOT} LIBS protobuf)
# Lua is built with our own fixes to its pattern matcher, parser and hashes into a
# folder for each version of them, which the engine needs; the one of this
# checkout's patches is taken whatever the shared cache file names.
include(${CMAKE_CURRENT_LIST_DIR}/LuaPatches.cmake)
veloran_patched_lua_root(VELORAN_LUA5_1_ROOT "${VELORAN_DEPS}" "${VELORAN_ARCH}")
veloran_import(dep::lua ROOT ${VELORAN_LUA5_1_ROOT} LIBS lua)
# TinyXML is built with Debian's security fixes into a folder of its own; a cache
# file written by an older copy of tools/build-deps.sh still names the plain
# build, so the fixed one is taken whenever it is there.
if(EXISTS "${VELORAN_DEPS}/tinyxml-2.6.2-fixed/${VELORAN_ARCH}/.done")
  set(VELORAN_TINYXML_ROOT "${VELORAN_DEPS}/tinyxml-2.6.2-fixed/${VELORAN_ARCH}")
endif()
veloran_import(dep::tinyxml ROOT ${VELORAN_TINYXML_ROOT} LIBS tinyxml DEFINES TIXML_USE_STL)
veloran_import(dep::pugixml ROOT ${VELORAN_PUGIXML_ROOT} LIBS pugixml)
veloran_import(dep::ogg ROOT ${VELORAN_LIBOGG_ROOT} LIBS ogg)
veloran_import(dep::vorbis ROOT ${VELORAN_LIBVORBIS_ROOT} LIBS vorbisfile vorbis DEPENDS dep::ogg)
veloran_import(dep::sdl2 ROOT ${VELORAN_LIBSDL2_ROOT} LIBS SDL2
  DEPENDS "setupapi;winmm;imm32;version;ole32;oleaut32;gdi32;user32")
set_property(TARGET dep::sdl2 APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${VELORAN_LIBSDL2_ROOT}/include/SDL2)
add_library(dep::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(dep::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VELORAN_HEADERS_ROOT}/include)
add_library(dep::zlib INTERFACE IMPORTED GLOBAL)
set_target_properties(dep::zlib PROPERTIES INTERFACE_LINK_LIBRARIES z)

# The native protoc of the same version as the cross-built library.
find_program(PROTOC_EXECUTABLE protoc REQUIRED)
