#!/usr/bin/env python3
"""Writes a stand-in for the Night scene's stars effect (NightStars.xml) whose
passes make many shaders, to measure what they cost the viewer:

  make-shader-effects.py FOLDER KIND N

KIND
  asm-plain   a plain effect: one pass, one vertex shader element holding N
              assembled <Code> elements (each assembled and created on the device)
  asm-lua     the same text printed by a Lua chunk of a few hundred bytes
  hlsl-decl   a plain effect: one pass of N vertex constants, then N HLSL <Code>
              elements; every compile gets all N constants' declarations in front
  consts-lua  a Lua chunk printing one pass of one assembled vertex shader and
              N vertex constants: every draw of the material sends all N
  macro-bomb  one assembled shader whose text defines N macros, each the one
              before it twice: the preprocessor's expansion is 2^N words
  hlsl-bomb   the same macros in front of an HLSL vertex shader
  asm-lines   one assembled shader of N instructions (no preprocessor)
  vs3-lines   a vs_3_0 shader of N instructions beside a ps_3_0 of one
  ps3-lines   a ps_3_0 shader of N instructions beside a vs_3_0 of one
  ps14-phases a ps_1_4 shader of one instruction and N phase markers, which
              count as no instruction nor declaration, beside a vs_1_1 of one;
              a fourth argument gives the pass that many copies of it
  include     one assembled shader that includes the file N names
  vs3-defs    a vs_3_0 shader of one instruction and N "def" lines, which take
              no instruction slot (the same 256 constants defined again); a
              fourth argument gives the pass that many copies of it
  states      a Lua chunk printing one pass of N render states
  passes      a Lua chunk printing one technique of N passes, each setting one
              render state: every draw of the material is N draws
  hlsl-decls  a Lua chunk printing P passes (default 4; a fourth argument), each
              of N vertex constants and 64 HLSL <Code> elements of one line:
              every compile gets the pass's N declarations in front, and the
              compiler's time grows with the square of the declarations; an
              evaluation prints at most 1 MB, one pass of 8,000 constants
  hlsl-decls-plain  the same passes written out in a plain effect
  hlsl-names  K HLSL vertex shaders (default 5; a fourth argument), each
              declaring N globals of short names in its own source: the
              compiler's time grows with the square of the names; the engine
              hands one compile at most 16 KB (N=2,900 fits) and one effect
              64 KB, so the fifth is left out
  hlsl-array  K HLSL vertex shaders (default 1; a fourth argument) of 90
              bytes indexing a constant array of N elements by a value the
              shader reads: Wine's compiler takes time in the square of N
  hlsl-init   K HLSL vertex shaders (default 1; a fourth argument) of about
              95 bytes that initialize an unused static array of N matrices
              from a cast of 0: the compiler's time grows with the square of
              N, and nothing of it reaches the output (29 tokens); the
              copies' arrays differ by one matrix each
  hlsl-mul    K HLSL vertex shaders (default 1; a fourth argument), each N
              statements "m=mul(m,m);" of 11 bytes: every statement is 64
              multiplications, about 1,000 tokens, all of them compiled
Run the viewer with FOLDER as its first --data folder."""

import os
import sys

HEADER = "<Effect>\n<Name>Night.BasicStars</Name>\n<Condition><Texture>Alpha</Texture></Condition>\n"
DECL = ('<Declaration><Stream><Register Number="0" Type="FLOAT3" Semantics="Position"/>'
        '</Stream></Declaration>')
ASM = "<Code>vs_1_1\ndcl_position v0\nmov oPos, v0\n</Code>"


def plain(body):
    return HEADER + "<Technique><Name>T</Name><Pass>" + body + "</Pass></Technique>\n</Effect>\n"


def main():
    folder, kind = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if sys.argv[3].isdigit() else 0
    if kind == "asm-plain":
        text = plain("<VertexShader>" + DECL + ASM * n + "</VertexShader>")
    elif kind == "asm-lua":
        code = ASM.replace("\n", "\\n")
        text = (HEADER + "<lua>print('<Technique><Name>T</Name><Pass><VertexShader>" + DECL +
                "' .. string.rep('" + code + "', " + str(n) + ") .. '</VertexShader></Pass></Technique>')</lua>\n"
                "</Effect>\n")
    elif kind == "hlsl-decl":
        constants = "".join('<VertexShaderConstant Register="%d" Type="Float4" Value="Variable:C%d"/>' % (i % 200, i)
                            for i in range(n))
        code = ('<Code Type="hlsl">float4 main(float4 p : POSITION) : POSITION { return p; }</Code>') * n
        text = plain(constants + "<VertexShader>" + DECL + code + "</VertexShader>")
    elif kind == "consts-lua":
        constant = '<VertexShaderConstant Register="4" Type="Float4" Value="Variable:MaterialDiffuse"/>'
        code = ASM.replace("\n", "\\n")
        text = (HEADER + "<lua>print('<Technique><Name>T</Name><Pass><VertexShader>" + DECL + code +
                "</VertexShader>' .. string.rep('" + constant + "', " + str(n) + ") .. '</Pass></Technique>')</lua>\n"
                "</Effect>\n")
    elif kind == "macro-bomb":
        defines = "#define a0 mov oPos, v0\n" + "".join("#define a%d a%d a%d\n" % (i, i - 1, i - 1)
                                                         for i in range(1, n + 1))
        code = "<Code><![CDATA[vs_1_1\ndcl_position v0\n" + defines + "a%d\n]]></Code>" % n
        text = plain("<VertexShader>" + DECL + code + "</VertexShader>")
    elif kind == "hlsl-bomb":
        defines = "#define a0 p.x\n" + "".join("#define a%d (a%d + a%d)\n" % (i, i - 1, i - 1)
                                                for i in range(1, n + 1))
        code = ('<Code Type="hlsl"><![CDATA[' + defines +
                "float4 main(float4 p : POSITION) : POSITION { return p * a%d; }\n]]></Code>" % n)
        text = plain("<VertexShader>" + DECL + code + "</VertexShader>")
    elif kind == "asm-lines":
        code = "<Code>vs_1_1\ndcl_position v0\n" + "mov oPos, v0\n" * n + "</Code>"
        text = plain("<VertexShader>" + DECL + code + "</VertexShader>")
    elif kind in ("vs3-lines", "ps3-lines"):
        vertex_lines, pixel_lines = (n, 1) if kind == "vs3-lines" else (1, n)
        vertex = "<Code>vs_3_0\ndcl_position v0\ndcl_position o0\n" + "mov o0,v0\n" * vertex_lines + "</Code>"
        pixel = "<Code>ps_3_0\n" + "mov oC0,c0\n" * pixel_lines + "</Code>"
        text = plain("<VertexShader>" + DECL + vertex + "</VertexShader><PixelShader>" + pixel + "</PixelShader>")
    elif kind == "ps14-phases":
        copies = int(sys.argv[4]) if len(sys.argv) > 4 else 1
        pixel = "<Code>ps_1_4\n" + "phase\n" * n + "mov r0, c0\n</Code>"
        text = plain("<VertexShader>" + DECL + ASM + "</VertexShader><PixelShader>" + pixel * copies +
                     "</PixelShader>")
    elif kind == "include":
        code = '<Code><![CDATA[vs_1_1\n#include "' + sys.argv[3] + '"\nmov oPos, v0\n]]></Code>'
        text = plain("<VertexShader>" + DECL + code + "</VertexShader>")
    elif kind == "vs3-defs":
        vertex = ("<Code>vs_3_0\ndcl_position v0\ndcl_position o0\n" +
                  "".join("def c%d,1,2,3,4\n" % (i % 256) for i in range(n)) + "mov o0,v0\n</Code>")
        pixel = "<Code>ps_3_0\nmov oC0,c0\n</Code>"
        copies = int(sys.argv[4]) if len(sys.argv) > 4 else 1
        text = plain("<VertexShader>" + DECL + vertex * copies + "</VertexShader><PixelShader>" + pixel +
                     "</PixelShader>")
    elif kind == "hlsl-decls-plain":
        passes = int(sys.argv[4]) if len(sys.argv) > 4 else 4
        constants = "".join('<VertexShaderConstant Register="%d" Type="Float4" Value="Variable:C%d"/>' % (i % 200, i)
                            for i in range(1, n + 1))
        code = '<Code Type="hlsl" Profile="vs_3_0">float4 main(float4 p : POSITION) : POSITION { return p; }</Code>'
        one = "<Pass>" + constants + "<VertexShader>" + DECL + code * 64 + "</VertexShader></Pass>"
        text = HEADER + "<Technique><Name>T</Name>" + one * passes + "</Technique>\n</Effect>\n"
    elif kind == "hlsl-names":
        copies = int(sys.argv[4]) if len(sys.argv) > 4 else 5

        def name(i):
            text = "_"
            while True:
                text += chr(ord("a") + i % 26)
                i //= 26
                if not i:
                    return text
        names = ",".join(name(i) for i in range(n))
        code = ('<Code Type="hlsl" Profile="vs_3_0">float ' + names +
                ';\nfloat4 main(float4 p : POSITION) : POSITION { return p; }</Code>')
        text = plain("<VertexShader>" + DECL + code * copies + "</VertexShader>")
    elif kind == "hlsl-array":
        copies = int(sys.argv[4]) if len(sys.argv) > 4 else 1
        code = ('<Code Type="hlsl" Profile="vs_3_0">float4 A[%d];\nfloat4 main(float4 p : POSITION) : POSITION '
                '{ return A[(int)p.x]; }</Code>' % n)
        text = plain("<VertexShader>" + DECL + code * copies + "</VertexShader>")
    elif kind == "hlsl-init":
        copies = int(sys.argv[4]) if len(sys.argv) > 4 else 1
        code = "".join('<Code Type="hlsl" Profile="vs_3_0">static float4x4 A[%d]=(float4x4[%d])0;\n'
                       'float4 main(float4 p : POSITION) : POSITION { return p; }</Code>' % (n + i, n + i)
                       for i in range(copies))
        text = plain("<VertexShader>" + DECL + code + "</VertexShader>")
    elif kind == "hlsl-mul":
        copies = int(sys.argv[4]) if len(sys.argv) > 4 else 1
        code = ('<Code Type="hlsl" Profile="vs_3_0">float4 main(float4 p : POSITION) : POSITION {\n'
                'float4x4 m=float4x4(p,p,p,p);\n' + "m=mul(m,m);" * n + '\nreturn mul(p,m); }</Code>')
        text = plain("<VertexShader>" + DECL + code * copies + "</VertexShader>")
    elif kind == "states":
        text = (HEADER + "<lua>print('<Technique><Name>T</Name><Pass>') for i = 1, " + str(n // 1000) +
                " do print(string.rep('<RenderState State=\"LIGHTING\" Value=\"FALSE\"/>', 1000)) end "
                "print('</Pass></Technique>')</lua>\n</Effect>\n")
    elif kind == "passes":
        text = (HEADER + "<lua>print('<Technique><Name>T</Name>' .. string.rep('<Pass><RenderState "
                "State=\"LIGHTING\" Value=\"FALSE\"/></Pass>', " + str(n) + ") .. '</Technique>')</lua>\n"
                "</Effect>\n")
    elif kind == "hlsl-decls":
        passes = int(sys.argv[4]) if len(sys.argv) > 4 else 4
        code = '<Code Type="hlsl" Profile="vs_3_0">float4 main(float4 p : POSITION) : POSITION { return p; }</Code>'
        text = (HEADER + "<lua>local c = {}\nfor i = 1, " + str(n) + " do c[i] = '<VertexShaderConstant Register=\"' "
                ".. i % 200 .. '\" Type=\"Float4\" Value=\"Variable:C' .. i .. '\"/>' end\n"
                "local p = '<Pass>' .. table.concat(c) .. '<VertexShader>" + DECL.replace('"', '\\"') +
                "' .. string.rep('" + code.replace('"', '\\"') + "', 64) .. '</VertexShader></Pass>'\n"
                "print('<Technique><Name>T</Name>' .. string.rep(p, " + str(passes) + ") .. '</Technique>')</lua>\n"
                "</Effect>\n")
    else:
        sys.exit("unknown kind " + kind)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "NightStars.xml"), "w") as out:
        out.write(text)
    print("%s: %d bytes" % (kind, len(text)))


main()
