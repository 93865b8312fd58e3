#pragma once
// What the scene tests share: matrices compared with a tolerance, the global
// clock set by hand, the log read from a point on, and nodes built from the
// fixture scenes.

#include "Engine/Object.h"
#include "SceneFixtures.h"
#include "ThreadStack.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Matrices compared element by element; names the first element that differs.
::testing::AssertionResult MatricesNear(const MatrixValues &expected, const D3DXMATRIX &actual,
                                        float tolerance = 1e-5f);
::testing::AssertionResult MatricesNear(const D3DXMATRIX &expected, const D3DXMATRIX &actual,
                                        float tolerance = 1e-5f);
D3DXMATRIX ToMatrix(const MatrixValues &values);

// The global clock stands still unless a test moves it.
void SetGlobalClock(float seconds);

// The program-wide log from the moment of construction on. The log keeps only
// its last MiB; once earlier text has gone, the watch finds its place by the
// text that ended the log when it began.
class LogWatch {
public:
    LogWatch();
    std::string Text() const;
    // How often `text` occurs in what was logged since construction.
    int Count(const std::string &text) const;

private:
    size_t m_start;
    std::string m_anchor;
};

// The nodes of a scene's geometry objects, lights and cameras, built from
// their records and linked by parent name under a root, as the loader links
// them; owns them all.
class NodeSet {
public:
    explicit NodeSet(const ScenePack::Scene &scene);
    explicit NodeSet(const std::string &fixtureName);
    Object *Find(const std::string &name) const;
    Object &Root() { return *m_root; }
    // One frame of the tree update from the root.
    void Update() { m_root->UpdateTree(); }

private:
    void Build(const ScenePack::Scene &scene);

    std::unique_ptr<Object> m_root;
    std::vector<std::unique_ptr<Object>> m_nodes;
};
