// Says whether the engine finds D3DX: exit code 0 when d3dx9_43.dll loads from the
// system folder, 3 when it does not (the engine's log line is printed then).

#include "Engine/D3DXLibrary.h"
#include "foundation/Log.h"

#include <cstdio>

int main() {
    if (IsD3DXAvailable())
        return 0;
    std::fputs(GlobalLog.GetText().c_str(), stdout);
    return 3;
}
