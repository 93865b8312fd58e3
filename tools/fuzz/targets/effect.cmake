# Lua with our fixes to its pattern matcher, parser, hashes and numerals, built natively as C by
# tools/build-deps.sh into the dependency cache (Debian's package lacks them).
set(VELORAN_DEPS_DIR "$ENV{VELORAN_DEPS}")
if(NOT VELORAN_DEPS_DIR)
  set(VELORAN_DEPS_DIR /var/cache/veloran-deps)
endif()
include(${VELORAN_ROOT}/cmake/LuaPatches.cmake)
veloran_patched_lua_root(fuzz_lua_root "${VELORAN_DEPS_DIR}" native)
if(NOT EXISTS ${fuzz_lua_root}/.done)
  message(FATAL_ERROR "The effect target needs the native Lua that tools/build-deps.sh builds "
                      "into ${fuzz_lua_root}: run tools/build-deps.sh first")
endif()
if(NOT TARGET fuzz_lua)
  add_library(fuzz_lua STATIC IMPORTED)
  set_target_properties(fuzz_lua PROPERTIES
    IMPORTED_LOCATION ${fuzz_lua_root}/lib/liblua.a
    INTERFACE_INCLUDE_DIRECTORIES ${fuzz_lua_root}/include
    INTERFACE_LINK_LIBRARIES "m;dl")
endif()

veloran_fuzz_target(effect
  SOURCES engine/src/Effects/DecimalText.cpp engine/src/Effects/Effect.cpp engine/src/Effects/EffectStates.cpp
          engine/src/Effects/EffectVariable.cpp engine/src/Effects/EffectXmlConstants.cpp
          engine/src/Effects/EffectXmlDeclarations.cpp engine/src/Effects/EffectXmlParser.cpp
          engine/src/Effects/EffectXmlShaders.cpp engine/src/Effects/EffectXmlText.cpp
          engine/src/Effects/LuaMetaText.cpp engine/src/Effects/LuaSandbox.cpp engine/src/Effects/MetaEffectWork.cpp
          engine/src/Effects/Pass.cpp engine/src/Effects/ShaderLength.cpp
          engine/src/Effects/Technique.cpp
          foundation/StorageBase.cpp foundation/StoragePattern.cpp
  INCLUDES engine/include engine/src/Effects
  DEFINES TIXML_USE_STL VELORAN_LUA_C_LINKAGE
  PACKAGES tinyxml
  LIBS fuzz_lua fuzz_foundation_shim)
