// A mesh judged as a solid by CGAL: the used vertices and the index triples go
// into a CGAL::Surface_mesh, then closure, orientation, self-intersection,
// volume and area are asked of Polygon_mesh_processing. Only MeshChecker.cpp
// includes CGAL.
#pragma once

#include "Mesh.h"

#include <QString>
#include <ostream>

namespace meshtest {

struct TMeshCheck {
    bool Built = false;  // every add_face succeeded
    bool Closed = false;
    bool Outward = false;         // asked only of a closed mesh
    bool SelfIntersects = false;  // asked only of a built mesh
    double Volume = 0;            // of a closed mesh
    double Area = 0;
    int Faces = 0;
    QString Why;  // the first failing triangle, when not built

    // A closed, outward, not self-intersecting solid.
    bool Sound() const { return Built && Closed && Outward && !SelfIntersects && Volume > 0; }
};

TMeshCheck CheckMesh(const Mesh::TMesh& mesh);

inline std::ostream& operator<<(std::ostream& os, const TMeshCheck& c)
{
    return os << "built " << c.Built << " closed " << c.Closed << " outward " << c.Outward << " self-intersects "
              << c.SelfIntersects << " volume " << c.Volume << " area " << c.Area << " faces " << c.Faces << " "
              << c.Why.toStdString();
}

}  // namespace meshtest
