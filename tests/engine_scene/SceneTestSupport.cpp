#include "SceneTestSupport.h"

#include "foundation/Log.h"
#include "foundation/Timer.h"

#include <cmath>

::testing::AssertionResult MatricesNear(const D3DXMATRIX &expected, const D3DXMATRIX &actual,
                                        float tolerance) {
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const float e = expected.m[row][column], a = actual.m[row][column];
            if (!(std::fabs(e - a) <= tolerance))
                return ::testing::AssertionFailure()
                       << "element _" << row + 1 << column + 1 << " is " << a << ", expected " << e;
        }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult MatricesNear(const MatrixValues &expected, const D3DXMATRIX &actual,
                                        float tolerance) {
    return MatricesNear(ToMatrix(expected), actual, tolerance);
}

D3DXMATRIX ToMatrix(const MatrixValues &values) { return D3DXMATRIX(values.data()); }

void SetGlobalClock(float seconds) { GetGlobalTimer()->SetTime(seconds); }

LogWatch::LogWatch() : m_start(GlobalLog.GetWrittenSize()) {}

std::string LogWatch::Text() const { return GlobalLog.GetTextSince(m_start); }

int LogWatch::Count(const std::string &text) const {
    const std::string log = Text();
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

NodeSet::NodeSet(const ScenePack::Scene &scene) { Build(scene); }

NodeSet::NodeSet(const std::string &fixtureName) {
    ScenePack::Scene scene;
    if (!SceneFixtures::BuildFixture(fixtureName, scene))
        ADD_FAILURE() << "no fixture " << fixtureName;
    Build(scene);
}

void NodeSet::Build(const ScenePack::Scene &scene) {
    m_root.reset(new Object("SceneRoot"));
    for (const ScenePack::GeomObject &record : scene.geomobject())
        m_nodes.emplace_back(new Object(record.object()));
    for (const ScenePack::Light &record : scene.light())
        m_nodes.emplace_back(new Object(record.object()));
    for (const ScenePack::Camera &record : scene.camera())
        m_nodes.emplace_back(new Object(record.object()));
    for (auto &node : m_nodes) {
        Object *parent = Find(node->GetParentName());
        (parent ? parent : m_root.get())->AddChild(node.get());
    }
}

Object *NodeSet::Find(const std::string &name) const {
    for (const auto &node : m_nodes)
        if (node->GetName() == name)
            return node.get();
    return nullptr;
}
