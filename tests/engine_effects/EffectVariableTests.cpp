#include <gtest/gtest.h>

#include <functional>

#include "EffectTestSupport.h"
#include "Engine/EffectVariable.h"

namespace {

D3DMATRIX Matrix(float first) {
    D3DMATRIX m;
    for (int i = 0; i < 16; ++i)
        (&m._11)[i] = first + float(i);
    return m;
}

std::string Printed(const EffectVariable &variable) {
    LogWatch watch;
    variable.Print();
    return watch.Text();
}

} // namespace

TEST(EffectVariable, NewVariableIsUndefinedWithIdentityMatrix) {
    EffectVariable variable("Tint", "Glow");
    EXPECT_EQ(TVUndefined, variable.GetType());
    EXPECT_EQ("Tint", variable.GetName());
    EXPECT_EQ("Glow", variable.GetOwnerName());
    EXPECT_EQ(0u, variable.GetDWORD());
    EXPECT_EQ(0.0f, variable.GetVector().w);
    EXPECT_EQ(nullptr, variable.GetTexture());
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(row == column ? 1.0f : 0.0f, variable.GetMatrix().m[row][column]);
    EXPECT_EQ("TVUndefined:?;\n", Printed(variable));
}

// The first scalar write fixes the type; a write of another type changes
// nothing, neither the type nor any value.
TEST(EffectVariable, FirstScalarWriteFixesTheType) {
    IDirect3DBaseTexture9 *texture = reinterpret_cast<IDirect3DBaseTexture9 *>(0x1234);
    const struct Setter {
        EffectVariableType type;
        std::function<void(EffectVariable &)> write;
    } setters[] = {
        {TVDWORD, [](EffectVariable &v) { v.SetDWORD(7); }},
        {TVVector, [](EffectVariable &v) { v.SetVector(D3DXVECTOR4(1, 2, 3, 4)); }},
        {TVMatrix, [](EffectVariable &v) { v.SetMatrix(Matrix(10)); }},
        {TVTexture, [texture](EffectVariable &v) { v.SetTexture(texture); }},
    };
    for (const Setter &first : setters) {
        for (const Setter &second : setters) {
            if (first.type == second.type)
                continue;
            EffectVariable variable("v", "");
            first.write(variable);
            EffectVariable before = variable;
            second.write(variable);
            SCOPED_TRACE(testing::Message() << first.type << " then " << second.type);
            EXPECT_EQ(first.type, variable.GetType());
            EXPECT_EQ(before.GetDWORD(), variable.GetDWORD());
            EXPECT_EQ(before.GetVector().x, variable.GetVector().x);
            EXPECT_EQ(before.GetMatrix()._12, variable.GetMatrix()._12);
            EXPECT_EQ(before.GetTexture(), variable.GetTexture());
        }
    }
}

TEST(EffectVariable, AssignmentFormsFollowTheTypeRule) {
    EffectVariable variable("v", "");
    variable = DWORD(7);
    variable = D3DXVECTOR4(1, 2, 3, 4);
    EXPECT_EQ(TVDWORD, variable.GetType());
    EXPECT_EQ(7u, variable.GetDWORD());
    EXPECT_EQ(0.0f, variable.GetVector().x);
    (variable = DWORD(9)) = DWORD(11);
    EXPECT_EQ(11u, variable.GetDWORD());
}

TEST(EffectVariable, SameTypeWriteReplacesTheValue) {
    EffectVariable variable("v", "");
    variable.SetVector(D3DXVECTOR4(1, 2, 3, 4));
    variable.SetVector(D3DXVECTOR4(5, 6, 7, 8));
    EXPECT_EQ(5.0f, variable.GetVector().x);
    EXPECT_EQ(8.0f, variable.GetVector().w);
    EXPECT_EQ("TVVector:(5.000000, 6.000000, 7.000000, 8.000000)\n", Printed(variable));
}

TEST(EffectVariable, ArrayWritesRetypeWhateverTheTypeWas) {
    EffectVariable variable("Bones", "Skin");
    variable.SetVector(D3DXVECTOR4(1, 2, 3, 4));
    float matrices[32] = {};
    variable.SetArrayCapacity(2);
    variable.SetMatrixArray(matrices, 2);
    EXPECT_EQ(TVMatrixArray, variable.GetType());
    EXPECT_EQ(matrices, variable.GetMatrixArray());
    EXPECT_EQ(2u, variable.GetMatrixArrayCount());
    variable.SetVectorArray(matrices, 1);
    EXPECT_EQ(TVVectorArray, variable.GetType());
    // Scalar writes no longer change an array variable.
    variable.SetDWORD(3);
    EXPECT_EQ(TVVectorArray, variable.GetType());
}

TEST(EffectVariable, ArrayLongerThanTheCapacityIsCutAndLogged) {
    float data[64] = {};
    {
        EffectVariable variable("Palette", "Skin");
        variable.SetArrayCapacity(3);
        LogWatch watch;
        variable.SetVectorArray(data, 5);
        EXPECT_EQ("Error: constant float4 vector array too big (5 > 3) [Skin: Palette]\n", watch.Text());
        EXPECT_EQ(3u, variable.GetVectorArrayCount());
        EXPECT_EQ(data, variable.GetVectorArray());
    }
    {
        EffectVariable variable("Bones", "Skin");
        variable.SetArrayCapacity(1);
        LogWatch watch;
        variable.SetMatrixArray(data, 4);
        EXPECT_EQ("Error: constant float4x4 matrix array too big (4 > 1) [Skin: Bones]\n", watch.Text());
        EXPECT_EQ(1u, variable.GetMatrixArrayCount());
    }
}

TEST(EffectVariable, EmptyArrayWithoutCapacityOnlySetsTheType) {
    EffectVariable variable("Palette", "Skin");
    LogWatch watch;
    variable.SetVectorArray(nullptr, 0);
    EXPECT_EQ("", watch.Text());
    EXPECT_EQ(TVVectorArray, variable.GetType());
    EXPECT_EQ(0u, variable.GetVectorArrayCount());
    // A capacity of 0 never holds elements.
    float data[8] = {};
    variable.SetVectorArray(data, 2);
    EXPECT_EQ(0u, variable.GetVectorArrayCount());
}

TEST(EffectVariable, VectorArrayPrintsOnlyItsVectors) {
    float matrices[16] = {};
    float vectors[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EffectVariable variable("v", "");
    variable.SetArrayCapacity(2);
    variable.SetMatrixArray(matrices, 1);
    variable.SetVectorArray(vectors, 2);
    EXPECT_EQ("TVVectorArray[0]:(1.000000, 2.000000, 3.000000, 4.000000)"
              "TVVectorArray[1]:(5.000000, 6.000000, 7.000000, 8.000000)\n",
              Printed(variable));
}

TEST(EffectVariable, TextForms) {
    EffectVariable dword("a", "");
    dword.SetDWORD(DWORD(-3));
    EXPECT_EQ("TVDWORD:-3\n", Printed(dword));

    IDirect3DBaseTexture9 *texture = nullptr;
    EffectVariable textured("b", "");
    textured.SetTexture(texture);
    EXPECT_EQ("TVTexture:(-----)\n", Printed(textured));

    EffectVariable matrix("c", "");
    matrix.SetMatrix(Matrix(0));
    EXPECT_EQ("TVMatrix:(0.000000, 1.000000, 2.000000, 3.000000\n"
              "          4.000000, 5.000000, 6.000000, 7.000000\n"
              "          8.000000, 9.000000, 10.000000, 11.000000\n"
              "          12.000000, 13.000000, 14.000000, 15.000000)\n",
              Printed(matrix));

    float data[32];
    for (int i = 0; i < 32; ++i)
        data[i] = float(i);
    EffectVariable matrices("d", "");
    matrices.SetArrayCapacity(2);
    matrices.SetMatrixArray(data, 2);
    const std::string printed = Printed(matrices);
    EXPECT_EQ(0u, printed.find("TVMatrixArray[0]:(0.000000, 1.000000, 2.000000, 3.000000\n"
                               "                  4.000000, 5.000000"));
    EXPECT_NE(std::string::npos,
              printed.find("15.000000)TVMatrixArray[1]:(16.000000, 17.000000, 18.000000, 19.000000\n"
                           "                  20.000000"));
}

TEST(EffectVariable, CopyAssignmentCopiesNamesAndSharesArrayData) {
    float data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EffectVariable source("Palette", "Skin");
    source.SetArrayCapacity(2);
    source.SetVectorArray(data, 2);
    EffectVariable copy("other", "elsewhere");
    copy.SetDWORD(1);
    copy = source;
    EXPECT_EQ("Palette", copy.GetName());
    EXPECT_EQ("Skin", copy.GetOwnerName());
    EXPECT_EQ(TVVectorArray, copy.GetType());
    EXPECT_EQ(data, copy.GetVectorArray());
    EXPECT_EQ(2u, copy.GetVectorArrayCount());
    EXPECT_EQ(2u, copy.GetArrayCapacity());
    // A copy from an undefined variable makes the copy undefined again.
    copy = EffectVariable("x", "");
    EXPECT_EQ(TVUndefined, copy.GetType());
    copy.SetVector(D3DXVECTOR4(1, 1, 1, 1));
    EXPECT_EQ(TVVector, copy.GetType());
}
