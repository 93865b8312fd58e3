// Each cross-built dependency, called the way the product calls it.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "smoke.pb.h"

#include <lua.h>
#include <lauxlib.h>
#include <lualib.h>

#include <tinyxml.h>
#include <pugixml.hpp>

#include <vorbis/vorbisfile.h>
#include <zlib.h>
#include <SDL.h>

#include <boost/algorithm/string.hpp>
#include <nlohmann/json.hpp>

// The points are (0,0), (1,2) and (2,4), so the y of the last one, 4, shows that order and values
// survive the trip through bytes.
TEST(Protobuf, MessageRoundTrip) {
    Smoke::Shape shape;
    shape.set_name("triangle");
    for (int i = 0; i < 3; ++i) {
        Smoke::Point *p = shape.add_points();
        p->set_x(float(i));
        p->set_y(float(i * 2));
    }
    std::string bytes;
    ASSERT_TRUE(shape.SerializeToString(&bytes));

    Smoke::Shape parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    EXPECT_EQ(parsed.name(), "triangle");
    ASSERT_EQ(parsed.points_size(), 3);
    EXPECT_FLOAT_EQ(parsed.points(2).y(), 4.0f);

    // A required field missing: the parse fails instead of inventing a value.
    Smoke::Point broken;
    // The length is given explicitly because the data contains zero bytes, at which a plain
    // literal would be cut off.
    EXPECT_FALSE(broken.ParseFromString(std::string("\x0d\x00\x00\x80\x3f", 5)));
}

namespace {
// Reports its own destruction through a flag that must outlive it.
struct Guard {
    bool *destroyed;
    ~Guard() { *destroyed = true; }
};

int ThrowingFunction(lua_State *L) {
    // The flag's address travels as the closure's first upvalue, so the function needs no global
    // state.
    bool *destroyed = static_cast<bool *>(lua_touserdata(L, lua_upvalueindex(1)));
    Guard guard{destroyed};
    // luaL_error does not return; the return statement merely satisfies the signature. The guard
    // is still in scope here, so its destructor runs only if the error unwinds this frame.
    return luaL_error(L, "raised from C++ frame");
}
} // namespace

TEST(Lua, ErrorUnwindsCxxFramesAndIsCaught) {
    lua_State *L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);

    ASSERT_EQ(luaL_dostring(L, "return 6 * 7"), 0);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    // Removes the result so that the stack is empty again before the next step.
    lua_pop(L, 1);

    bool destroyed = false;
    lua_pushlightuserdata(L, &destroyed);
    // Takes the pointer just pushed off the stack and binds it as the single upvalue.
    lua_pushcclosure(L, ThrowingFunction, 1);
    lua_setglobal(L, "boom");
    int status = luaL_dostring(L, "boom()");
    EXPECT_NE(status, 0);
    std::string message = lua_tostring(L, -1);
    EXPECT_NE(message.find("raised from C++ frame"), std::string::npos);
    // Compiled as C++, the error is a C++ exception: the guard's destructor ran.
    EXPECT_TRUE(destroyed);

    // A second error, this time from script code, also shows that the state remains usable after
    // the first.
    EXPECT_NE(luaL_dostring(L, "error('from script')"), 0);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("from script"), std::string::npos);
    lua_close(L);
}

TEST(Xml, BothLibrariesReadTheSameText) {
    const char *text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<Root><Var Tag=\"Off\"><String Lang=\"de\" Text=\"Aus\"/></Var></Root>";

    TiXmlDocument tiny;
    tiny.Parse(text, nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(tiny.Error());
    const TiXmlElement *str = tiny.RootElement()->FirstChildElement("Var")->FirstChildElement("String");
    ASSERT_NE(str, nullptr);
    EXPECT_STREQ(str->Attribute("Text"), "Aus");

    pugi::xml_document pugi;
    ASSERT_TRUE(pugi.load_string(text));
    // Missing nodes in pugixml are empty handles, so a wrong path would give empty text and a
    // failed comparison, not a crash.
    EXPECT_STREQ(pugi.child("Root").child("Var").child("String").attribute("Text").value(), "Aus");

    TiXmlDocument broken;
    broken.Parse("<Root><Unclosed></Root>", nullptr, TIXML_ENCODING_UTF8);
    EXPECT_TRUE(broken.Error());
}

TEST(Vorbis, DecodesShortOggFile) {
    FILE *f = std::fopen(SMOKE_OGG_PATH, "rb");
    ASSERT_NE(f, nullptr) << SMOKE_OGG_PATH;
    OggVorbis_File vf;
    // On success the file belongs to vf, and ov_clear closes it through the default callbacks; a
    // separate fclose would close it twice.
    ASSERT_EQ(ov_open_callbacks(f, &vf, nullptr, 0, OV_CALLBACKS_DEFAULT), 0);
    vorbis_info *info = ov_info(&vf, -1);
    EXPECT_EQ(info->channels, 2);
    EXPECT_EQ(info->rate, 44100);

    std::vector<char> pcm(4096);
    // Counts bytes, not samples: half a second is 22050 frames of 4 bytes, or 88200.
    long total = 0;
    int peak = 0;
    int section = 0;
    for (;;) {
        // Asks for little-endian, 16-bit, signed samples. The result is a byte count that may be
        // smaller than the buffer, 0 at the end of the stream and negative on an error.
        long n = ov_read(&vf, pcm.data(), int(pcm.size()), 0, 2, 1, &section);
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        for (long i = 0; i + 1 < n; i += 2) {
            // The low byte must be unsigned, or its sign bits would overwrite the high byte; the
            // high byte keeps its sign.
            int sample = short((unsigned char)pcm[i] | (pcm[i + 1] << 8));
            peak = std::max(peak, std::abs(sample));
        }
        total += n;
    }
    ov_clear(&vf);
    // Half a second of stereo 16-bit sound; a sine at a quarter of full scale.
    EXPECT_NEAR(total, 44100 * 4 / 2, 4096);
    // A quarter of full scale is about 8192; the bounds leave room for lossy coding.
    EXPECT_GT(peak, 6000);
    EXPECT_LT(peak, 10000);
}

TEST(Zlib, CompressRoundTrip) {
    std::string input(10000, 'v');
    // The worst-case size, so compress cannot run out of room. The same variable then receives the
    // length actually written, which uncompress needs as its input size.
    uLongf size = compressBound(uLong(input.size()));
    std::vector<Bytef> packed(size);
    ASSERT_EQ(compress(packed.data(), &size, reinterpret_cast<const Bytef *>(input.data()), uLong(input.size())), Z_OK);
    EXPECT_LT(size, 200u);
    std::string output(input.size(), '\0');
    uLongf outSize = uLongf(output.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(&output[0]), &outSize, packed.data(), size), Z_OK);
    EXPECT_EQ(output, input);
}

TEST(Sdl, VersionAndCursorQuery) {
    SDL_version v;
    // Asks the linked library, whereas the SDL_VERSION macro would report the headers.
    SDL_GetVersion(&v);
    EXPECT_EQ(v.major, 2);
    EXPECT_EQ(v.minor, 26);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // SDL_QUERY reads the cursor state without changing it; a negative result is an error.
    EXPECT_GE(SDL_ShowCursor(SDL_QUERY), 0);
    SDL_Quit();
}

TEST(HeaderOnly, BoostSplitAndJson) {
    std::vector<std::string> parts;
    // Either separator cuts, so the mixed text gives three parts.
    boost::split(parts, "a;b,c", boost::is_any_of(";,"));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2], "c");

    auto j = nlohmann::json::parse(R"({"layer": 3, "name": "glass"})");
    EXPECT_EQ(j["layer"].get<int>(), 3);
    EXPECT_THROW(nlohmann::json::parse("{broken"), nlohmann::json::parse_error);
}
