-- Pieces of effect XML shared by the engine's own effects. An effect file's
-- Lua chunk runs require('EffectLibrary') and prints what these functions
-- return. Shaders are shader assembly, which every Direct3D 9 runtime
-- assembles the same way.
--
-- Constant registers used by the vertex shaders:
--   c0-c3  WorldViewProjectionMatrix (the engine writes it transposed)
--   c4     MaterialDiffuse
-- and by the pixel shaders:
--   c0     the technique's colour scale

-- The vertex layout of the engine's meshes: position, normal, one set of
-- texture coordinates.
function MeshDeclaration()
  return [[
<Declaration><Stream>
  <Register Number="0" Type="FLOAT3" Semantics="Position"/>
  <Register Number="1" Type="FLOAT3" Semantics="Normal"/>
  <Register Number="2" Type="FLOAT2" Semantics="TexCoord"/>
</Stream></Declaration>]]
end

-- Transforms the position, passes the material colour and the texture
-- coordinates on.
function MeshVertexShader()
  return [[
<VertexShader>]] .. MeshDeclaration() .. [[
<Code><![CDATA[vs_1_1
dcl_position v0
dcl_texcoord v2
m4x4 oPos, v0, c0
mov oD0, c4
mov oT0, v2
]]  .. ']]>' .. [[</Code>
</VertexShader>]]
end

function VertexConstants()
  return [[
<VertexShaderConstant Register="0" Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
<VertexShaderConstant Register="4" Type="Float4" Value="Variable:MaterialDiffuse"/>]]
end

-- A pixel shader giving the vertex colour, times the texture of stage 0 when
-- `textured`, times the colour scale `scale` ("(r, g, b, a)").
function ColorPixelShader(scale, textured)
  local sample = ''
  local declare = ''
  if textured then
    declare = 'dcl t0.xy\ndcl_2d s0\n'
    sample = 'texld r1, t0, s0\nmul r0, r0, r1\n'
  end
  return '<PixelShaderConstant Register="0" Type="Float4" Value="' .. scale .. '"/>\n' ..
    '<PixelShader><Code><![CDATA[ps_2_0\ndcl v0\n' .. declare ..
    'mov r0, v0\n' .. sample .. 'mul r0, r0, c0\nmov oC0, r0\n]]' .. '></Code></PixelShader>'
end

-- Device states every pass of these effects sets: both faces drawn, no
-- fixed-function lighting.
function CommonStates()
  return [[
<RenderState State="CULLMODE" Value="NONE"/>
<RenderState State="LIGHTING" Value="FALSE"/>]]
end

-- Stage 0 sampling the texture variable `name` with linear filtering.
function TextureStage(name)
  return '<Stage><Texture Value="Variable:' .. name .. '"/>' ..
    '<SamplerState State="MINFILTER" Value="LINEAR"/>' ..
    '<SamplerState State="MAGFILTER" Value="LINEAR"/>' ..
    '<SamplerState State="MIPFILTER" Value="LINEAR"/></Stage>'
end

-- One technique of one pass drawing the material colour times `scale`.
function ColorTechnique(name, scale, texture)
  local stage = ''
  if texture then
    stage = TextureStage(texture)
  end
  return '<Technique><Name>' .. name .. '</Name><Pass>' .. stage .. CommonStates() ..
    VertexConstants() .. MeshVertexShader() .. ColorPixelShader(scale, texture ~= nil) ..
    '</Pass></Technique>'
end
