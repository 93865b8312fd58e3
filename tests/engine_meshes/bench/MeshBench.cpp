// Mesh benchmarks, run by hand (not a test):
//   wine engine_mesh_bench.exe [objects] [trianglesPerMesh] [rounds]
//
// 1. Building meshes from a scene of `objects` geometry objects (default 1,000
//    of about 1,000 triangles each): the time split into parsing the scene
//    file, the record checks, copying the records, the reordering for the vertex
//    cache, the pooled buffers and their upload to the device. The checks
//    should cost at most 5 % of the whole.
// 2. Tangent space for a 100,000-triangle mesh against a plain per-vertex
//    average of face tangents (no splitting): at most 4 times as long.
// Each figure is the median of `rounds` rounds (default 5).

#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/MeshRecord.h"
#include "Engine/ScenePack.h"
#include "Engine/VertexOrder.h"
#include "platform/meshmender/MeshMender.h"

#include "EngineTestHost.h"
#include "MeshFixtures.h"
#include "SceneFixtures.h"

#include <d3dx9.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace SceneFixtures;

namespace {

double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Time(const std::function<void()> &work) {
    const double start = Now();
    work();
    return Now() - start;
}

struct BuildTimes {
    double parse, checks, copy, optimise, buffers, upload, total;
};

// Builds every object of the scene bytes once, timing each step.
BuildTimes BuildOnce(const std::string &bytes) {
    BuildTimes times = {};
    ScenePack::Scene scene;
    times.parse = Time([&] { Parse(bytes, scene); });

    std::vector<const ScenePack::Mesh *> records;
    for (const ScenePack::GeomObject &object : scene.geomobject())
        for (const ScenePack::Mesh &mesh : object.meshframe(0).mesh())
            records.push_back(&mesh);

    size_t passed = 0;
    times.checks = Time([&] {
        for (const ScenePack::Mesh *record : records)
            passed += CheckMeshRecord(*record).ok();
    });
    std::vector<MeshData> data(records.size());
    const double read = Time([&] {
        for (size_t i = 0; i < records.size(); ++i) {
            MeshRecordCheck check;
            ReadMeshRecord(*records[i], data[i], check);
        }
    });
    times.copy = read - times.checks;

    // The reordering as a mesh does it: faces by D3DX, vertices by first use.
    times.optimise = Time([&] {
        for (MeshData &mesh : data) {
            const uint32_t faces = uint32_t(mesh.indices.size() / 3);
            std::vector<DWORD> remap(faces);
            std::vector<uint16_t> reordered(mesh.indices.size());
            D3DXOptimizeFaces(mesh.indices.data(), faces, mesh.vertexCount, FALSE, remap.data());
            for (uint32_t f = 0; f < faces; ++f)
                std::copy_n(&mesh.indices[3 * size_t(remap[f])], 3, &reordered[3 * size_t(f)]);
            std::vector<uint32_t> oldToNew;
            OrderVerticesByFirstUse(reordered.data(), reordered.size(), mesh.vertexCount, oldToNew);
            std::vector<uint8_t> vertices(mesh.vertices.size());
            for (uint32_t v = 0; v < mesh.vertexCount; ++v)
                std::copy_n(&mesh.vertices[size_t(v) * mesh.layout.vertexSize], mesh.layout.vertexSize,
                            &vertices[size_t(oldToNew[v]) * mesh.layout.vertexSize]);
            for (uint16_t &index : reordered)
                index = uint16_t(oldToNew[index]);
        }
    });

    // The objects as the loader builds them, without the reordering: the
    // checks, the copies, the pooled buffers with their CPU copies, bounds
    // and materials.
    Mesh::SetOptimizeOnLoad(false);
    std::unique_ptr<Scene> owner(new Scene());
    TextureImageTable images;
    for (const ScenePack::Material &material : scene.material())
        owner->SetMaterial(material.name(), new Material(material, images, *owner));
    std::vector<GeomObject *> objects;
    const double build = Time([&] {
        for (const ScenePack::GeomObject &object : scene.geomobject())
            objects.push_back(new GeomObject(object, owner.get()));
    });
    times.buffers = build - read;
    times.upload = Time([&] {
        for (GeomObject *object : objects)
            for (unsigned i = 0; i < object->GetMeshCount(); ++i) {
                object->GetMesh(i)->GetVertexBuffer()->Prepare();
                object->GetMesh(i)->GetIndexBuffer()->Prepare();
            }
    });
    for (GeomObject *object : objects)
        owner->AddObject(object);
    owner.reset();
    Mesh::SetOptimizeOnLoad(true);

    times.total = times.parse + times.checks + times.copy + times.optimise + times.buffers + times.upload;
    if (passed != records.size())
        std::printf("only %zu of %zu records passed their checks\n", passed, records.size());
    return times;
}

D3DXVECTOR3 Vector(const float *v) { return D3DXVECTOR3(v[0], v[1], v[2]); }

// The plain alternative to tangent space: face tangents summed per vertex and
// made orthogonal to the normal, no splitting.
void AverageTangents(std::vector<MeshMenderVertex> &vertices, const std::vector<uint32_t> &indices) {
    std::vector<D3DXVECTOR3> sums(vertices.size(), D3DXVECTOR3(0, 0, 0));
    for (size_t k = 0; k + 2 < indices.size(); k += 3) {
        const MeshMenderVertex &a = vertices[indices[k]], &b = vertices[indices[k + 1]], &c = vertices[indices[k + 2]];
        const D3DXVECTOR3 pa = Vector(a.position), e1 = Vector(b.position) - pa, e2 = Vector(c.position) - pa;
        const float ds1 = b.s - a.s, dt1 = b.t - a.t, ds2 = c.s - a.s, dt2 = c.t - a.t;
        const float determinant = ds1 * dt2 - ds2 * dt1;
        if (std::fabs(determinant) < 1e-20f)
            continue;
        const D3DXVECTOR3 tangent = (e1 * dt2 - e2 * dt1) / determinant;
        for (size_t corner = 0; corner < 3; ++corner)
            sums[indices[k + corner]] += tangent;
    }
    for (size_t v = 0; v < vertices.size(); ++v) {
        const D3DXVECTOR3 normal = Vector(vertices[v].normal);
        D3DXVECTOR3 tangent = sums[v] - normal * D3DXVec3Dot(&normal, &sums[v]);
        D3DXVec3Normalize(&tangent, &tangent);
        D3DXVECTOR3 binormal;
        D3DXVec3Cross(&binormal, &normal, &tangent);
        std::copy_n(&tangent.x, 3, vertices[v].tangent);
        std::copy_n(&binormal.x, 3, vertices[v].binormal);
        vertices[v].binormalW = 1;
    }
}

} // namespace

int main(int argc, char **argv) {
    const int objects = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int triangles = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

    EngineTestHost host(64, 64);
    if (!host.IsReady()) {
        std::fprintf(stderr, "no device: %s\n", host.Error().c_str());
        return 1;
    }

    ScenePack::Scene scene;
    BuildManyMeshes(scene, objects, triangles);
    const std::string bytes = Serialize(scene);
    size_t meshTriangles = 0;
    for (const ScenePack::GeomObject &object : scene.geomobject())
        meshTriangles += size_t(object.meshframe(0).mesh(0).numindices()) / 3;
    std::printf("Building %d meshes, %zu triangles in all, %zu bytes of scene file; median of %d rounds\n", objects,
                meshTriangles, bytes.size(), rounds);

    std::vector<BuildTimes> runs;
    for (int round = 0; round < rounds; ++round)
        runs.push_back(BuildOnce(bytes));
    auto median = [&](double BuildTimes::*field) {
        std::vector<double> values;
        for (const BuildTimes &run : runs)
            values.push_back(run.*field);
        return Median(values);
    };
    const double total = median(&BuildTimes::total);
    const struct {
        const char *name;
        double BuildTimes::*field;
    } steps[] = {{"parsing", &BuildTimes::parse},       {"checks", &BuildTimes::checks},
                 {"copying records", &BuildTimes::copy}, {"optimisation", &BuildTimes::optimise},
                 {"pooled buffers", &BuildTimes::buffers}, {"buffer upload", &BuildTimes::upload}};
    for (const auto &step : steps)
        std::printf("  %-16s %8.2f ms  %5.1f %%\n", step.name, 1000 * median(step.field),
                    100 * median(step.field) / total);
    std::printf("  %-16s %8.2f ms\n", "whole", 1000 * total);
    std::printf("Checks: %.1f %% of the whole (goal: at most 5 %%)\n", 100 * median(&BuildTimes::checks) / total);

    // Tangent space of a 100,000-triangle grid with a mirrored seam every 16 columns.
    const int columns = 250, rows = 200;
    Shape grid = GridShape(columns, rows, 50, 40);
    for (size_t v = 0; v < grid.vertices.size(); ++v) {
        const int column = int(v % size_t(columns + 1));
        grid.vertices[v].uv[0] = float((column / 16) % 2 ? 16 - column % 16 : column % 16) / 16;
    }
    std::vector<MeshMenderVertex> input(grid.vertices.size());
    for (size_t v = 0; v < input.size(); ++v) {
        std::copy_n(grid.vertices[v].position, 3, input[v].position);
        std::copy_n(grid.vertices[v].normal, 3, input[v].normal);
        input[v].s = grid.vertices[v].uv[0];
        input[v].t = grid.vertices[v].uv[1];
    }
    const std::vector<uint32_t> indices(grid.indices.begin(), grid.indices.end());
    std::vector<double> mended, averaged;
    size_t outputVertices = 0;
    for (int round = 0; round < rounds; ++round) {
        // As a mesh hands them over: with room for a quarter more vertices.
        std::vector<MeshMenderVertex> vertices;
        vertices.reserve(input.size() + input.size() / 4);
        vertices = input;
        std::vector<uint32_t> wide = indices, map;
        mended.push_back(Time([&] { MendTangents(vertices, wide, map); }));
        outputVertices = vertices.size();
        std::vector<MeshMenderVertex> plain = input;
        averaged.push_back(Time([&] { AverageTangents(plain, indices); }));
    }
    std::printf("Tangents of %zu triangles (%zu vertices, %zu after splits): %.2f ms, plain average %.2f ms, "
                "ratio %.2f (goal: at most 4)\n",
                indices.size() / 3, input.size(), outputVertices, 1000 * Median(mended), 1000 * Median(averaged),
                Median(mended) / Median(averaged));
    return 0;
}
