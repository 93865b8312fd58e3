// D3DX reached through its delay-load binding.

#include "Engine/D3DXLibrary.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

// Each test runs in a process of its own, so these are the first calls of these
// functions: they go through the delay-load stub, which must keep the float
// arguments (on x86_64 they travel in registers).
TEST(D3DXLibrary, FirstCallsKeepTheirFloatArguments) {
    D3DXMATRIX translation;
    D3DXMatrixTranslation(&translation, 1.5f, -2.0f, 3.25f);
    EXPECT_EQ(translation._41, 1.5f);
    EXPECT_EQ(translation._42, -2.0f);
    EXPECT_EQ(translation._43, 3.25f);
    D3DXMATRIX scaling;
    D3DXMatrixScaling(&scaling, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(scaling._11, 2.0f);
    EXPECT_EQ(scaling._22, 3.0f);
    EXPECT_EQ(scaling._33, 4.0f);
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 2.0f, 1.0f, 11.0f);
    EXPECT_NEAR(projection._22, 1.0f / std::tan(0.5f), 1e-5f);
    EXPECT_NEAR(projection._11, projection._22 / 2.0f, 1e-5f);
    EXPECT_NEAR(projection._33, 1.1f, 1e-5f);
}

TEST(D3DXLibrary, IsAvailableFromTheSystemFolder) {
    EXPECT_TRUE(IsD3DXAvailable());
    char path[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameA(GetModuleHandleA("d3dx9_43.dll"), path, MAX_PATH), 0u);
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    EXPECT_EQ(std::string(path).substr(0, std::strlen(system)), std::string(system)) << path;
}
