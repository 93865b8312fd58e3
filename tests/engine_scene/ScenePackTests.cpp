// The scene file's schema and wire format: the generated classes, their
// registration, round trips, the required-field check and the edge cases of
// the wire encoding, with hand-written bytes where the bytes are the point.

#include "SceneFixtures.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>

#include <string>
#include <vector>

using namespace WireBytes;

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Collects what the protobuf library logs while it lives.
class LibraryLog {
public:
    LibraryLog() {
        s_lines.clear();
        m_previous = google::protobuf::SetLogHandler(&LibraryLog::Handle);
    }
    ~LibraryLog() { google::protobuf::SetLogHandler(m_previous); }
    std::string Text() const {
        std::string text;
        for (const std::string &line : s_lines)
            text += line + "\n";
        return text;
    }

private:
    static void Handle(google::protobuf::LogLevel, const char *, int, const std::string &message) {
        s_lines.push_back(message);
    }
    static std::vector<std::string> s_lines;
    google::protobuf::LogHandler *m_previous;
};

std::vector<std::string> LibraryLog::s_lines;

std::string ColorField(uint32_t field) { return Bytes(field, Color(1, 0.5f, 0.25f, 1)); }

std::string LightRecord(int64_t type) {
    return Bytes(1, NamedObject("Lamp")) + Int(2, type) + ColorField(3) + ColorField(4) +
           ColorField(5);
}

std::string MaterialRecord(bool withTwoSided) {
    std::string bytes = Bytes(1, "Stone") + ColorField(2) + ColorField(3) + ColorField(4) +
                        ColorField(5) + Float(6, 8);
    if (withTwoSided)
        bytes += Int(7, 1);
    return bytes;
}

bool ParseBytes(const std::string &bytes, ScenePack::Scene &scene) {
    return SceneFixtures::Parse(bytes, scene);
}

} // namespace

// ---------------------------------------------------------------------------
// Schema and registration

TEST(ScenePackSchema, SerialisedDescriptorIs2012Bytes) {
    google::protobuf::FileDescriptorProto file;
    ScenePack::Scene::descriptor()->file()->CopyTo(&file);
    EXPECT_EQ(2012u, file.SerializeAsString().size());
    EXPECT_EQ("Scene.proto", file.name());
    EXPECT_EQ("ScenePack", file.package());
}

TEST(ScenePackSchema, FifteenMessagesInSchemaOrder) {
    const google::protobuf::FileDescriptor *file = ScenePack::Scene::descriptor()->file();
    const std::vector<std::string> expected = {
        "Scene",       "Environment", "Material",  "TextureMap", "TextureImage",
        "GeomObject",  "Matrix",      "ObjectProperties", "MatrixFrame", "MeshFrame",
        "Mesh",        "Bone",        "Light",     "Camera",     "Color"};
    ASSERT_EQ(int(expected.size()), file->message_type_count());
    for (int i = 0; i < file->message_type_count(); ++i)
        EXPECT_EQ(expected[size_t(i)], file->message_type(i)->name());
    const google::protobuf::EnumDescriptor *type = ScenePack::Light::Type_descriptor();
    EXPECT_EQ(3, type->value_count());
    EXPECT_EQ("DIRECTIONAL", type->FindValueByNumber(2)->name());
    // GeomObject has fields 1 and 3, no field 2.
    const google::protobuf::Descriptor *geom = ScenePack::GeomObject::descriptor();
    EXPECT_EQ(nullptr, geom->FindFieldByNumber(2));
    EXPECT_NE(nullptr, geom->FindFieldByNumber(3));
}

TEST(ScenePackSchema, RegistersOnceWithThePool) {
    RegisterScenePackDescriptor();
    const google::protobuf::FileDescriptor *first =
        google::protobuf::DescriptorPool::generated_pool()->FindFileByName("Scene.proto");
    ASSERT_NE(nullptr, first);
    RegisterScenePackDescriptor();
    RegisterScenePackDescriptor();
    EXPECT_EQ(first,
              google::protobuf::DescriptorPool::generated_pool()->FindFileByName("Scene.proto"));
    EXPECT_EQ(first, ScenePack::Scene::descriptor()->file());
    // The factory hands out the generated classes' own default instances.
    const google::protobuf::Message *prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(
            ScenePack::Light::descriptor());
    EXPECT_EQ(&ScenePack::Light::default_instance(), prototype);
    EXPECT_EQ(&ScenePack::Color::default_instance(),
              &ScenePack::Light::default_instance().diffuse());
}

// ---------------------------------------------------------------------------
// Round trips

TEST(ScenePackRoundTrip, EveryFixtureSurvivesSerialiseAndParse) {
    for (const SceneFixtures::Fixture &fixture : SceneFixtures::Catalogue()) {
        SCOPED_TRACE(fixture.name);
        ScenePack::Scene built;
        fixture.build(built);
        const std::string bytes = SceneFixtures::Serialize(built);
        ScenePack::Scene parsed;
        ASSERT_TRUE(ParseBytes(bytes, parsed));
        EXPECT_EQ(bytes, SceneFixtures::Serialize(parsed));
        EXPECT_EQ(built.DebugString(), parsed.DebugString());
    }
}

TEST(ScenePackRoundTrip, FieldsReadBackAsWritten) {
    ScenePack::Scene scene;
    ASSERT_TRUE(SceneFixtures::BuildFixture("lights", scene));
    ScenePack::Scene parsed;
    ASSERT_TRUE(ParseBytes(SceneFixtures::Serialize(scene), parsed));
    ASSERT_EQ(3, parsed.light_size());
    const ScenePack::Light &spot = parsed.light(1);
    EXPECT_EQ("Spot", spot.object().name());
    EXPECT_EQ(ScenePack::Light::SPOT, spot.type());
    EXPECT_FLOAT_EQ(0.5f, spot.diffuse().g());
    EXPECT_FLOAT_EQ(0.5f, spot.theta());
    EXPECT_EQ(1, parsed.light(0).excludedobject_size());
    EXPECT_EQ("Statue", parsed.light(0).excludedobject(0));
    ASSERT_TRUE(parsed.has_environment());
    EXPECT_FLOAT_EQ(0.25f, parsed.environment().ambient().b());
    // Absent optional fields read as 0 and absent sub-messages as defaults.
    EXPECT_FALSE(parsed.light(2).has_range());
    EXPECT_EQ(0.0f, parsed.light(2).range());
    EXPECT_FALSE(parsed.light(2).object().has_parentname());
    EXPECT_EQ("", parsed.light(2).object().parentname());
}

TEST(ScenePackRoundTrip, WritesFieldsInNumberOrderThenUnknownFields) {
    // Colour fields in reverse order, then an undeclared field 9.
    const std::string shuffled = Float(4, 4) + Float(3, 3) + Float(2, 2) + Float(1, 1) + Int(9, 7);
    ScenePack::Color color;
    ASSERT_TRUE(color.ParseFromString(shuffled));
    EXPECT_EQ(Float(1, 1) + Float(2, 2) + Float(3, 3) + Float(4, 4) + Int(9, 7),
              color.SerializeAsString());
    // A matrix is written as one 0x0D tag and four bytes per value.
    ScenePack::Matrix matrix;
    SceneFixtures::SetMatrix(&matrix, SceneFixtures::Identity());
    const std::string bytes = matrix.SerializeAsString();
    ASSERT_EQ(16u * 5u, bytes.size());
    EXPECT_EQ('\x0D', bytes[0]);
    EXPECT_EQ('\x0D', bytes[75]);
}

// ---------------------------------------------------------------------------
// Required fields

TEST(ScenePackRequired, DamagedMessagesFailWithTheLibrarysList) {
    const std::string object = Bytes(1, NamedObject("Rock"));
    const std::string frameWithoutTime = Bytes(2, MatrixSingles(kIdentity, 16));
    struct Case {
        const char *what;
        std::string bytes;
        const char *missing;
    };
    const Case cases[] = {
        {"light without type", Bytes(4, Bytes(1, NamedObject("L")) + ColorField(3) +
                                            ColorField(4) + ColorField(5)),
         "light[0].type"},
        {"material without twoSided", Bytes(2, MaterialRecord(false)), "material[0].twoSided"},
        {"colour without alpha",
         Bytes(2, Bytes(1, "M") + Bytes(2, Float(1, 1) + Float(2, 1) + Float(3, 1)) +
                      ColorField(3) + ColorField(4) + ColorField(5) + Float(6, 1) + Int(7, 0)),
         "material[0].diffuse.a"},
        {"geometry object without object", Bytes(3, Bytes(3, Int(1, 0))), "geomObject[0].object"},
        {"object without name", Bytes(3, Bytes(1, Bytes(5, Int(1, 0) + Bytes(2, "")))),
         "geomObject[0].object.name"},
        {"matrix frame without time", Bytes(3, Bytes(1, Bytes(1, "N") + Bytes(5, frameWithoutTime))),
         "geomObject[0].object.matrixFrame[0].time"},
        {"camera without projection", Bytes(5, object), "camera[0].projectionMatrix"},
        {"texture map without channel",
         Bytes(2, MaterialRecord(true) + Bytes(9, Bytes(1, "Diffuse"))),
         "material[0].textureMap[0].texCoordChannel"},
        {"image without data", Bytes(1, Bytes(1, "Sky.png")), "textureImage[0].data"},
        {"mesh without vertices",
         Bytes(3, object + Bytes(3, Int(1, 0) + Bytes(2, Int(3, 0)))),
         "geomObject[0].meshFrame[0].mesh[0].vertices"},
        {"bone without index",
         Bytes(3, object + Bytes(3, Int(1, 0) + Bytes(2, Int(3, 0) + Bytes(4, "") +
                                                          Bytes(7, Bytes(1, "Spine"))))),
         "geomObject[0].meshFrame[0].mesh[0].bone[0].index"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LibraryLog log;
        ScenePack::Scene scene;
        EXPECT_FALSE(ParseBytes(c.bytes, scene));
        EXPECT_NE(std::string::npos, log.Text().find("missing required fields"));
        EXPECT_NE(std::string::npos, log.Text().find(c.missing)) << log.Text();
    }
}

TEST(ScenePackRequired, CompleteRecordsAndEmptyEnvironmentPass) {
    const std::string bytes = Bytes(2, MaterialRecord(true)) + Bytes(4, LightRecord(1)) +
                              Bytes(6, "") + Bytes(3, Bytes(1, NamedObject("Rock")));
    ScenePack::Scene scene;
    ASSERT_TRUE(ParseBytes(bytes, scene));
    EXPECT_TRUE(scene.has_environment());
    EXPECT_FALSE(scene.environment().has_ambient());
    EXPECT_EQ(ScenePack::Light::SPOT, scene.light(0).type());
}

// ---------------------------------------------------------------------------
// Wire-level edge cases

TEST(ScenePackWire, EmptyFileIsAnEmptyScene) {
    ScenePack::Scene scene;
    ASSERT_TRUE(ParseBytes("", scene));
    EXPECT_EQ(0, scene.geomobject_size());
    EXPECT_FALSE(scene.has_environment());
}

TEST(ScenePackWire, UndeclaredFieldsAreKeptAndIgnored) {
    ScenePack::Scene scene;
    ASSERT_TRUE(ParseBytes(Int(20, 5), scene));
    const google::protobuf::UnknownFieldSet &unknown = scene.GetReflection()->GetUnknownFields(scene);
    ASSERT_EQ(1, unknown.field_count());
    EXPECT_EQ(20, unknown.field(0).number());
    EXPECT_EQ(5u, unknown.field(0).varint());
    EXPECT_EQ(Int(20, 5), SceneFixtures::Serialize(scene));

    // Field 2 of a geometry object is not declared.
    ScenePack::Scene withField2;
    ASSERT_TRUE(ParseBytes(Bytes(3, Bytes(1, NamedObject("Rock")) + Int(2, 9)), withField2));
    ASSERT_EQ(1, withField2.geomobject_size());
    EXPECT_EQ("Rock", withField2.geomobject(0).object().name());
    EXPECT_FALSE(withField2.geomobject(0).GetReflection()->GetUnknownFields(
                     withField2.geomobject(0)).empty());

    // A declared number on the wrong wire type is skipped the same way.
    ScenePack::Color color;
    ASSERT_TRUE(color.ParseFromString(Float(1, 1) + Float(2, 1) + Float(3, 1) + Float(4, 1) +
                                      Int(1, 3)));
    EXPECT_FLOAT_EQ(1.0f, color.r());
}

TEST(ScenePackWire, UnknownLightTypeFailsTheFile) {
    LibraryLog log;
    ScenePack::Scene scene;
    EXPECT_FALSE(ParseBytes(Bytes(4, LightRecord(3)), scene));
    ASSERT_EQ(1, scene.light_size());
    EXPECT_FALSE(scene.light(0).has_type());
    const google::protobuf::UnknownFieldSet &unknown =
        scene.light(0).GetReflection()->GetUnknownFields(scene.light(0));
    ASSERT_EQ(1, unknown.field_count());
    EXPECT_EQ(2, unknown.field(0).number());
    EXPECT_EQ(3u, unknown.field(0).varint());
    EXPECT_NE(std::string::npos, log.Text().find("light[0].type"));

    // A negative type takes ten bytes and is just as unknown.
    ScenePack::Scene negative;
    EXPECT_EQ(11u, Int(2, -1).size());
    EXPECT_FALSE(ParseBytes(Bytes(4, LightRecord(-1)), negative));
}

TEST(ScenePackWire, ZeroTagEndsTheFileButNotANestedMessage) {
    const std::string rock = Bytes(3, Bytes(1, NamedObject("Rock")));
    ScenePack::Scene scene;
    ASSERT_TRUE(ParseBytes(rock + std::string(1, '\0') + "trailing bytes", scene));
    ASSERT_EQ(1, scene.geomobject_size());
    EXPECT_EQ("Rock", scene.geomobject(0).object().name());

    ScenePack::Scene nested;
    EXPECT_FALSE(ParseBytes(Bytes(3, Bytes(1, NamedObject("Rock")) + std::string(1, '\0')),
                            nested));
    // An end-group tag ends the file's own message the same way.
    ScenePack::Scene endGroup;
    EXPECT_TRUE(ParseBytes(rock + Tag(1, END_GROUP) + "more", endGroup));
    EXPECT_EQ(1, endGroup.geomobject_size());
}

TEST(ScenePackWire, PackedMatrixReadsLikeSingleValues) {
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = float(i) * 0.5f - 3;
    ScenePack::Matrix singles, packed, mixed;
    ASSERT_TRUE(singles.ParseFromString(MatrixSingles(values, 16)));
    ASSERT_TRUE(packed.ParseFromString(MatrixPacked(values, 16)));
    ASSERT_TRUE(mixed.ParseFromString(MatrixPacked(values, 5) + MatrixSingles(values + 5, 3) +
                                      MatrixPacked(values + 8, 8)));
    for (const ScenePack::Matrix *matrix : {&singles, &packed, &mixed}) {
        ASSERT_EQ(16, matrix->values_size());
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(values[i], matrix->values(i));
    }
    // Written back as single values whatever the reader met.
    EXPECT_EQ(singles.SerializeAsString(), packed.SerializeAsString());
}

TEST(ScenePackWire, RepeatedFieldsTakeTheLastValueOrMerge) {
    // `name` twice: the second wins. `diffuse` twice: the two merge.
    const std::string bytes =
        Bytes(1, "First") + Bytes(1, "Second") + Bytes(2, Float(1, 0.25f) + Float(2, 0.5f)) +
        Bytes(2, Float(2, 0.75f) + Float(3, 1) + Float(4, 1)) + ColorField(3) + ColorField(4) +
        ColorField(5) + Float(6, 1) + Int(7, 0) + Int(7, 1);
    ScenePack::Material material;
    ASSERT_TRUE(material.ParseFromString(bytes));
    EXPECT_EQ("Second", material.name());
    EXPECT_FLOAT_EQ(0.25f, material.diffuse().r());
    EXPECT_FLOAT_EQ(0.75f, material.diffuse().g());
    EXPECT_FLOAT_EQ(1.0f, material.diffuse().b());
    EXPECT_TRUE(material.twosided());
}

TEST(ScenePackWire, NamesAreBytesNotUtf8) {
    const std::string name("Rock\xFF\xFE\x80", 7);
    ScenePack::Scene scene;
    ASSERT_TRUE(ParseBytes(Bytes(3, Bytes(1, NamedObject(name))), scene));
    EXPECT_EQ(name, scene.geomobject(0).object().name());
}

TEST(ScenePackWire, MalformedInputFails) {
    const std::string rock = Bytes(3, Bytes(1, NamedObject("Rock")));
    struct Case {
        const char *what;
        std::string bytes;
    };
    const Case cases[] = {
        {"truncated sub-message", rock.substr(0, rock.size() - 3)},
        {"length past the end", Tag(7, LENGTH) + Varint(100) + "short"},
        {"varint of eleven bytes", Tag(20, VARINT) + std::string(10, '\xFF') + '\x01'},
        {"truncated float", Tag(20, FIXED32) + "ab"},
        {"unterminated group", Tag(20, START_GROUP) + Int(1, 1)},
        {"wire type 6", Tag(20, WireType(6))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScenePack::Scene scene;
        EXPECT_FALSE(ParseBytes(c.bytes, scene));
    }
}

TEST(ScenePackWire, NestingPastTheRecursionLimitFails) {
    // Undeclared groups nest without a schema; the stream's limit is 100.
    auto nested = [](int depth) {
        std::string bytes;
        for (int i = 0; i < depth; ++i)
            bytes += Tag(20, START_GROUP);
        for (int i = 0; i < depth; ++i)
            bytes += Tag(20, END_GROUP);
        return bytes;
    };
    ScenePack::Scene shallow, deep;
    EXPECT_TRUE(ParseBytes(nested(50), shallow));
    EXPECT_FALSE(ParseBytes(nested(150), deep));
}
