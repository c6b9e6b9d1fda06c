/*
 * Rebuilds a mesh as a CGAL surface mesh and fills a TMeshCheck from it. Triangles go in one by
 * one, and the first that cannot be added ends the work with its index in Why. A complete mesh is
 * then measured, and orientation and volume are asked only once it proves closed.
 */
#include "MeshChecker.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/helpers.h>

#include <vector>

namespace meshtest {

namespace {
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SM = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;
}  // namespace

TMeshCheck CheckMesh(const Mesh::TMesh& mesh)
{
    TMeshCheck r;
    SM sm;
    // Filled on first use, so a vertex that no triangle names never enters the surface mesh.
    std::vector<SM::Vertex_index> used(mesh.VertexCnt(), SM::null_vertex());
    auto vertexOf = [&](int id) {
        if (used[id] == SM::null_vertex()) {
            const TVec3& p = mesh.Vertex[id].Pos;
            used[id] = sm.add_vertex(K::Point_3(p.X, p.Y, p.Z));
        }
        return used[id];
    };
    r.Built = true;
    for (int t = 0; t < mesh.TriangleCnt(); ++t) {
        const int32_t* ids = mesh.Triangle[t].VertexId;
        bool inRange = true;
        for (int k = 0; k < 3; ++k)
            inRange = inRange && ids[k] >= 0 && ids[k] < mesh.VertexCnt();
        // The range test must come first: its short circuit keeps vertexOf from indexing past the
        // arrays. add_face returns the null face when an edge already has a face on that side.
        if (!inRange || sm.add_face(vertexOf(ids[0]), vertexOf(ids[1]), vertexOf(ids[2])) == SM::null_face()) {
            r.Built = false;
            r.Why = QStringLiteral("triangle %1 (%2 %3 %4) cannot be added").arg(t).arg(ids[0]).arg(ids[1]).arg(ids[2]);
            break;
        }
    }
    r.Faces = static_cast<int>(sm.number_of_faces());
    if (!r.Built)
        return r;
    r.Area = PMP::area(sm);
    r.SelfIntersects = PMP::does_self_intersect(sm);
    r.Closed = CGAL::is_closed(sm);
    if (r.Closed) {
        r.Outward = PMP::is_outward_oriented(sm);
        r.Volume = PMP::volume(sm);
    }
    return r;
}

}  // namespace meshtest
