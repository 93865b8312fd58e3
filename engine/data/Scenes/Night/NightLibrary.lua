-- Pieces of effect XML for the effects of the Night scene. Its effects run
-- require('NightLibrary') and print what these functions return. Everything
-- here is fixed function: the fixed-function lights of the scene light the
-- surfaces, in the material's colours.

-- States of a lit pass: the device's lights on, normals kept unit length
-- (the scene scales its hills and its cabin), both faces drawn.
function LitStates()
  return [[
<RenderState State="LIGHTING" Value="TRUE"/>
<RenderState State="NORMALIZENORMALS" Value="TRUE"/>
<RenderState State="SPECULARENABLE" Value="FALSE"/>
<RenderState State="CULLMODE" Value="NONE"/>]]
end

-- A stage that reads the map of slot `slot` through the map's own
-- coordinate set, transform and address modes, and combines it with `op`
-- ("MODULATE", "MODULATE2X"...) with `arg2` ("DIFFUSE" or "CURRENT").
function MapStage(slot, op, arg2)
  return '<Stage><Texture Value="Variable:' .. slot .. '"/>' ..
    '<TextureStageState State="TEXCOORDINDEX" Value="Variable:' .. slot .. 'TexCoordIndex"/>' ..
    '<TextureStageState State="TEXTURETRANSFORMFLAGS" Value="Variable:' .. slot .. 'TransformFlags"/>' ..
    '<TextureStageState State="COLOROP" Value="' .. op .. '"/>' ..
    '<TextureStageState State="COLORARG1" Value="TEXTURE"/>' ..
    '<TextureStageState State="COLORARG2" Value="' .. arg2 .. '"/>' ..
    '<TextureStageState State="ALPHAOP" Value="SELECTARG2"/>' ..
    '<TextureStageState State="ALPHAARG2" Value="' .. arg2 .. '"/>' ..
    '<SamplerState State="ADDRESSU" Value="Variable:' .. slot .. 'AddressU"/>' ..
    '<SamplerState State="ADDRESSV" Value="Variable:' .. slot .. 'AddressV"/>' ..
    '<SamplerState State="MINFILTER" Value="LINEAR"/>' ..
    '<SamplerState State="MAGFILTER" Value="LINEAR"/>' ..
    '<SamplerState State="MIPFILTER" Value="LINEAR"/></Stage>'
end

-- Stages after the last one used are switched off.
function EndStages()
  return '<Stage><TextureStageState State="COLOROP" Value="DISABLE"/>' ..
    '<TextureStageState State="ALPHAOP" Value="DISABLE"/></Stage>'
end

-- The transform of texture stage `stage` from the map of slot `slot`.
function MapTransform(stage, slot)
  return '<Transform State="TEXTURE' .. stage .. '" Value="Variable:' .. slot .. 'TransformMatrix"/>'
end

function Technique(name, content)
  return '<Technique><Name>' .. name .. '</Name><Pass>' .. content .. '</Pass></Technique>'
end
