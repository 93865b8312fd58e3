// The compile host under Wine: compiles answered in it, the bounds that end
// it (with a meter the test drives, and with real hostile shaders), the
// fresh host after a stop, and a host that cannot be started.

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "Engine/ShaderCompileHost.h"
#include "PeakMemory.h"

namespace {

const char VERTEX_SHADER[] = "float4 main(float4 p : POSITION) : POSITION { return p * 2; }";

// The hostile shaders of the attack generators (make-shader-effects.py): an
// array of 65,536 constants indexed by a value the shader reads (41 s of
// Wine's compiler), and an unused static array of matrices made from a cast
// (1.5 GB at 30,000).
std::string ArrayIndexShader(int elements) {
    return "float4 A[" + std::to_string(elements) +
           "];\nfloat4 main(float4 p : POSITION) : POSITION { return A[(int)p.x]; }";
}

std::string CastArrayShader(int matrices) {
    const std::string n = std::to_string(matrices);
    return "static float4x4 A[" + n + "]=(float4x4[" + n + "])0;\nfloat4 main(float4 p : POSITION) : POSITION { return p; }";
}

// An honest shader as long as one compile may be handed (16 KB): a vertex
// shader lighting its vertex by blocks of ordinary arithmetic, one after
// another, each on its own light.
std::string LongHonestShader(size_t bytes) {
    std::string text = "float4x4 WorldViewProjection;\nfloat4 LightPosition[8];\nfloat4 LightColor[8];\n"
                       "float4 Ambient;\n"
                       "struct Output { float4 position : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };\n"
                       "Output main(float4 p : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0)\n{\n"
                       "    Output o;\n    o.position = mul(p, WorldViewProjection);\n    float4 c = Ambient;\n";
    const std::string tail = "    o.color = c;\n    o.uv = uv;\n    return o;\n}\n";
    for (int block = 0;; ++block) {
        const std::string i = std::to_string(block % 8);
        const std::string b = std::to_string(block);
        const std::string lines = "    float3 d" + b + " = LightPosition[" + i + "].xyz - p.xyz;\n    float k" + b +
                                  " = max(0, n.x * d" + b + ".x + n.y * d" + b + ".y + n.z * d" + b + ".z) / (1 + d" +
                                  b + ".x * d" + b + ".x + d" + b + ".y * d" + b + ".y + d" + b + ".z * d" + b +
                                  ".z);\n    c += LightColor[" + i + "] * k" + b + ";\n";
        if (text.size() + lines.size() + tail.size() > bytes)
            break;
        text += lines;
    }
    return text + tail;
}

struct Compiled {
    HRESULT result = E_FAIL;
    std::vector<DWORD> code;
    std::string messages;
    ShaderCompileTime time;
};

Compiled Compile(ShaderCompileHost &host, const std::string &source, int64_t allowed = HLSL_COMPILE_MICROSECONDS) {
    Compiled compiled;
    compiled.time.allowedMicroseconds = allowed;
    compiled.result = host.Compile(source, "main", "vs_2_0", compiled.time, compiled.code, compiled.messages);
    return compiled;
}

// Readings the test sets: processor time and the wall clock go forward by a
// step at each reading.
class SteppingMeter : public IShaderCompileMeter {
public:
    SteppingMeter(int64_t processorStep, uint64_t memory, int64_t wallStep)
        : m_processorStep(processorStep), m_memory(memory), m_wallStep(wallStep) {}
    int64_t GetProcessorMicroseconds(HANDLE, HANDLE) override { return m_processor += m_processorStep; }
    uint64_t GetMemoryBytes(HANDLE) override { return m_memory; }
    int64_t GetWallMicroseconds() override { return m_wall += m_wallStep; }

private:
    int64_t m_processorStep;
    uint64_t m_memory;
    int64_t m_wallStep;
    int64_t m_processor = 0;
    int64_t m_wall = 0;
};

// The process of the host's current run, held past its end.
HANDLE HoldProcess(const ShaderCompileHost &host) {
    HANDLE held = nullptr;
    if (host.GetProcess())
        DuplicateHandle(GetCurrentProcess(), host.GetProcess(), GetCurrentProcess(), &held, SYNCHRONIZE, FALSE, 0);
    return held;
}

} // namespace

TEST(ShaderCompileHost, CompilesInOneHost) {
    ShaderCompileHost host;
    for (int i = 0; i < 3; ++i) {
        const Compiled compiled = Compile(host, VERTEX_SHADER);
        EXPECT_EQ(S_OK, compiled.result) << compiled.messages;
        ASSERT_FALSE(compiled.code.empty());
        EXPECT_EQ(0xFFFE0200u, compiled.code[0]);
        // The first starts the host and is charged for it.
        if (i == 0) {
            EXPECT_GE(compiled.time.usedMicroseconds, DEFAULT_SHADER_COMPILE_BOUNDS.startMicroseconds);
        }
        EXPECT_GE(compiled.time.usedMicroseconds, 0);
    }
    const Compiled failed = Compile(host, "float4 main(float4 p : POSITION) : POSITION { return undeclared; }");
    EXPECT_TRUE(FAILED(failed.result));
    EXPECT_NE(SHADER_COMPILE_STOPPED, failed.result);
    EXPECT_TRUE(failed.code.empty());
    EXPECT_EQ(1u, host.GetStarts());
}

TEST(ShaderCompileHost, DefaultHostLiesBesideTheProgram) {
    const std::wstring path = GetShaderCompilerPath();
    ASSERT_GT(path.size(), wcslen(SHADER_COMPILER_FILE_NAME));
    EXPECT_EQ(std::wstring(L"\\") + SHADER_COMPILER_FILE_NAME,
              path.substr(path.size() - wcslen(SHADER_COMPILER_FILE_NAME) - 1));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str()));
}

// The longest honest shader the reader hands one compile takes a small part
// of the budget (0.02 s of Wine's compiler, the host 22 MB).
TEST(ShaderCompileHost, LongestHonestShaderPassesWellWithinItsBudget) {
    ShaderCompileHost host;
    ASSERT_EQ(S_OK, Compile(host, VERTEX_SHADER).result);
    const std::string source = LongHonestShader(16 * 1024);
    ASSERT_GT(source.size(), size_t(15 * 1024));
    Compiled compiled;
    compiled.time.allowedMicroseconds = HLSL_COMPILE_MICROSECONDS;
    compiled.result = host.Compile(source, "main", "vs_3_0", compiled.time, compiled.code, compiled.messages);
    const uint64_t memory = GetSystemShaderCompileMeter().GetMemoryBytes(host.GetProcess());
    std::printf("the longest honest shader: %.3f s of processor time, the host %.1f MB, result 0x%08lX\n",
                double(compiled.time.usedMicroseconds) / 1e6, double(memory) / 1048576.0,
                (unsigned long)compiled.result);
    EXPECT_EQ(S_OK, compiled.result) << compiled.messages;
    EXPECT_LT(compiled.time.usedMicroseconds, HLSL_COMPILE_MICROSECONDS / 2);
    EXPECT_GT(memory, 0u);
    EXPECT_LT(memory, DEFAULT_SHADER_COMPILE_BOUNDS.memoryBytes / 2);
}

// Past any bound the host is ended and the compile stopped with a text
// naming the bound; the next compile starts a fresh host.
TEST(ShaderCompileHost, HostPastABoundIsEndedAndStartedAfresh) {
    const ShaderCompileBounds bounds = DEFAULT_SHADER_COMPILE_BOUNDS;
    const struct {
        const char *what;
        int64_t processorStep;
        uint64_t memory;
        int64_t wallStep;
        int64_t allowed;
        const char *message;
    } cases[] = {
        {"processor time past the budget", bounds.processorMicroseconds + 1, 0, 0, HLSL_COMPILE_MICROSECONDS,
         "it used more than 2000 ms of processor time"},
        {"processor time past a smaller allowance", 500001, 0, 0, 500000, "it used more than 500 ms of processor time"},
        {"memory past its bound", 0, bounds.memoryBytes + 1, 0, HLSL_COMPILE_MICROSECONDS,
         "it held more than 384 MB of memory"},
        {"no answer within the wall clock's bound", 0, 0, bounds.wallMicroseconds + 1, HLSL_COMPILE_MICROSECONDS,
         "it gave no answer within 60 s"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ShaderCompileHost host;
        ASSERT_EQ(S_OK, Compile(host, VERTEX_SHADER).result);
        const HANDLE process = HoldProcess(host);
        ASSERT_TRUE(process);

        SteppingMeter meter(c.processorStep, c.memory, c.wallStep);
        host.SetMeter(&meter);
        const Compiled stopped = Compile(host, VERTEX_SHADER, c.allowed);
        EXPECT_EQ(SHADER_COMPILE_STOPPED, stopped.result);
        EXPECT_EQ(c.message, stopped.messages);
        EXPECT_TRUE(stopped.code.empty());
        EXPECT_EQ(nullptr, host.GetProcess());
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 0));
        CloseHandle(process);
        if (c.processorStep) {
            EXPECT_GE(stopped.time.usedMicroseconds, c.processorStep);
        }

        host.SetMeter(nullptr);
        const Compiled again = Compile(host, VERTEX_SHADER);
        EXPECT_EQ(S_OK, again.result) << again.messages;
        EXPECT_EQ(2u, host.GetStarts());
    }
}

TEST(ShaderCompileHost, HostThatCannotStartFailsTheCompile) {
    ShaderCompileHost host;
    host.SetPath(L"Z:\\no\\such\\folder\\veloran-shader-compiler.exe");
    const Compiled missing = Compile(host, VERTEX_SHADER);
    EXPECT_EQ(SHADER_COMPILER_MISSING, missing.result);
    EXPECT_EQ(0u, missing.messages.find(
                      "the compile host Z:\\no\\such\\folder\\veloran-shader-compiler.exe could not be started (error "))
        << missing.messages;
    host.SetPath(L"veloran-shader-compiler.exe");
    EXPECT_EQ("the compile host has no full path (\"veloran-shader-compiler.exe\")",
              Compile(host, VERTEX_SHADER).messages);
    EXPECT_EQ(nullptr, host.GetProcess());
}

// The real hostile shaders: each is stopped at its bound, charged what it
// took (no more than a poll past the bound, judged against the budget), and
// the engine's own process does not grow.
TEST(ShaderCompileHost, HostileShadersAreStoppedAtTheirBounds) {
    ShaderCompileHost host;
    ASSERT_EQ(S_OK, Compile(host, VERTEX_SHADER).result);
    const SIZE_T before = PrivateBytes();

    const Compiled array = Compile(host, ArrayIndexShader(65536));
    EXPECT_EQ(SHADER_COMPILE_STOPPED, array.result);
    EXPECT_EQ("it used more than 2000 ms of processor time", array.messages);
    EXPECT_GE(array.time.usedMicroseconds, HLSL_COMPILE_MICROSECONDS);
    EXPECT_LT(array.time.usedMicroseconds, 2 * HLSL_COMPILE_MICROSECONDS);

    // With time enough, the cast's matrices reach the memory bound first.
    ShaderCompileBounds bounds = DEFAULT_SHADER_COMPILE_BOUNDS;
    bounds.processorMicroseconds = 30 * HLSL_COMPILE_MICROSECONDS;
    bounds.memoryBytes = uint64_t(192) << 20;
    host.SetBounds(bounds);
    const Compiled cast = Compile(host, CastArrayShader(30000), bounds.processorMicroseconds);
    EXPECT_EQ(SHADER_COMPILE_STOPPED, cast.result);
    EXPECT_EQ("it held more than 192 MB of memory", cast.messages);

    EXPECT_LT(PrivateBytes(), before + (SIZE_T(16) << 20));
    EXPECT_EQ(2u, host.GetStarts());
}
