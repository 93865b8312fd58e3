veloran_fuzz_target(effect
  SOURCES engine/src/Effects/Effect.cpp engine/src/Effects/EffectStates.cpp
          engine/src/Effects/EffectVariable.cpp engine/src/Effects/EffectXmlConstants.cpp
          engine/src/Effects/EffectXmlDeclarations.cpp engine/src/Effects/EffectXmlParser.cpp
          engine/src/Effects/EffectXmlShaders.cpp engine/src/Effects/EffectXmlText.cpp
          engine/src/Effects/LuaMetaText.cpp engine/src/Effects/Pass.cpp
          engine/src/Effects/Technique.cpp
          foundation/StorageBase.cpp foundation/StoragePattern.cpp
  INCLUDES engine/include engine/src/Effects
  DEFINES TIXML_USE_STL VELORAN_LUA_C_LINKAGE
  PACKAGES tinyxml lua5.1
  LIBS fuzz_foundation_shim)
