// TPolyLine: the chain entity of the CAD model, an ordered collection of
// segments, arcs and solids laid end to start. It stores nothing beyond the
// collection; what it adds is the chain behaviour: start and end points,
// closure and validity, splitting, merging of neighbours and bridging of gaps.
// TCADPolyLine is the same chain as imported drawings bring it, checked more
// loosely.
#pragma once

#include "EntityCollection.h"

class TPolyLine : public TEntityCollection {
    KV_CLASS(TPolyLine)
public:
    TPolyLine() = default;

    int TypeID() const override { return 13; }

    // Takes segments, arcs and solids (and their descendants) only; anything
    // else raises "向多线段添加子线段错误" and is not taken.
    TEntity* AddEntity(TEntity* entity) override;
    // Copies the pieces as they are, whatever their kind.
    void AssignFrom(TDataPacket* sou) override;
    // Segments and arcs only, each valid, every joint closed within
    // min(shorter length / 3, 800); an empty chain is valid.
    bool CheckValid() override;
    bool SameWith(TEntity*, double) override { return false; }
    bool DoUnion(TEntity*, double) override { return false; }
    // Its own colour, then every piece's.
    void SetColor(const TByteColor& v) override;
    void SetIsDash(bool v) override;
    // Every piece reversed, then the order of the pieces.
    void DoBackGrp() override;
    // Clears points first; a gap shows both of its ends.
    void GetVertex(TPoint2DArray& points) override;

    // Raise when the chain is empty or its end piece has no such point.
    TVec2 StartPoint() const;
    TVec2 EndPoint() const;
    // At least two pieces, start and end within 1e-5.
    bool IsClosed() const;
    int GetSegIndex(TEntity* ent) const;
    // The first piece starting (ending) at Vertex within LS; nil when none.
    TEntity* FindStartPoint(const TVec2& Vertex, double LS) const;
    TEntity* FindEndPoint(const TVec2& Vertex, double LS) const;
    // The start point, then every piece's end point: gaps are not shown.
    TPoint2DArray GetVertexArray() const;

    // Splits the first piece that Vertex lies on into two pieces in place.
    bool BreakSegByPoint(const TVec2& Vertex, double LS);
    // Two new chains of this class split at p, or False with both nil; this
    // chain is not changed and the caller owns the two.
    bool BreakByPoint(const TVec2& p, double eps, TPolyLine*& line1, TPolyLine*& line2);
    // Merges the two pieces that meet at Vertex.
    bool DeletePoint(const TVec2& Vertex, double LS);
    // Merges neighbouring pieces that continue each other (tolerance 0.05).
    void MegerLine();
    // A new TPolyLine of copies of the pieces with a segment over every gap;
    // the caller owns it.
    TPolyLine* GenerateConnectPolyLine() const;

    // The start and end points of one piece: a segment's and an arc's own, a
    // solid's first and last point; other kinds raise.
    static TVec2 PieceStartPoint(TEntity* piece);
    static TVec2 PieceEndPoint(TEntity* piece);

private:
    // A new empty chain of this class with this chain's attributes.
    TPolyLine* NewEmptyLike() const;
};

class TCADPolyLine : public TPolyLine {
    KV_CLASS(TCADPolyLine)
public:
    TCADPolyLine() = default;

    int TypeID() const override { return 21; }
    // At least one piece.
    bool CheckValid() override { return GetEntityCount() > 0; }
};

// The collection's AssignFrom without the kind checks of self's AddEntity:
// the entity part, then copies of sou's children, each of its own class.
void AssignChildrenAsIs(TEntityCollection* self, TDataPacket* sou);
