#!/usr/bin/env python3
"""Writes the Night scene with M more materials like its stars material, each
on a texture set of its own number, and a stand-in for the stars effect
(NightStars.xml) whose Lua prints, for each material's number, one pass of one
HLSL vertex shader of N statements "m=mul(m,m);":

  make-compile-round.py FOLDER N M

Every material's evaluation reads another value, so each compiles a shader of
its own; the round's HLSL text bound is what stops them. Run the viewer with
FOLDER as its first --data folder."""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location("pass_builds", os.path.join(HERE, "make-pass-builds.py"))
pass_builds = importlib.util.module_from_spec(found)
found.loader.exec_module(pass_builds)
w = pass_builds.w

DECL = ('<Declaration><Stream><Register Number=\\"0\\" Type=\\"FLOAT3\\" Semantics=\\"Position\\"/>'
        '</Stream></Declaration>')


def main():
    folder, statements, materials = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(folder, exist_ok=True)
    effect = (pass_builds.HEADER + "<lua>print('<Technique><Name>T' .. Variable.AlphaTexCoordIndex .. "
              "'</Name><Pass><VertexShader>" + DECL + "<Code Type=\"hlsl\" Profile=\"vs_3_0\">"
              "float4 main(float4 p : POSITION) : POSITION { float c = ' .. Variable.AlphaTexCoordIndex .. "
              "'; float4x4 m=float4x4(p,p,p,p*c); ' .. string.rep('m=mul(m,m);', " + str(statements) + ") .. "
              "' return mul(p,m); }</Code></VertexShader></Pass></Technique>')</lua>\n</Effect>\n")
    with open(os.path.join(folder, "NightStars.xml"), "w") as out:
        out.write(effect)
    with open(os.path.join(HERE, "..", "..", "..", "engine", "data", "Scenes", "Night", "Night.scn"), "rb") as f:
        scene = f.read()
    scene += b"".join(w.field_bytes(2, pass_builds.material("StarsCopy%d" % i, i + 1)) for i in range(materials))
    with open(os.path.join(folder, "Night.scn"), "wb") as out:
        out.write(scene)
    print("effect %d bytes, scene %d bytes" % (len(effect), len(scene)))


main()
