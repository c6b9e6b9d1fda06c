// Converts between the legacy drawing cells (line, arc and cell polygon) and
// the entities of the CAD model (segment, arc, polygon, polyline), both ways.
// New objects belong to the caller.
#pragma once

#include "InterfaceBase.h"

class TArc;
class TEntity;
class TGrpCell;
class TPolay;
class TPoly;
class TSegment;

class TFigureTranslator : public TObject {
public:
    // A TPoly for a cell polygon, a TSegment for a line cell, a TArc for the
    // arc kinds 4, 5 and 7; nil for anything else and when conversion fails.
    static TEntity* CreateEntity(TGrpCell* grpcell);
    // A cell for a segment or an arc, a cell polygon for a polygon or a
    // polyline; nil for other entities and when conversion fails.
    static TGrpCell* CreateGrpcell(TEntity* entity);

    static bool FCreateEntity(TGrpCell* old, TSegment* ent);
    // False, the arc unchanged, for a kind other than 4, 5, 7 and for ends
    // more than twice the radius apart (no arc of that radius joins them).
    static bool FCreateEntity(TGrpCell* old, TArc* ent);
    static bool FCreateEntity(TPolay* old, TPoly* ent);
    static bool FCreateGrpCell(TSegment* ent, TGrpCell* old);
    static bool FCreateGrpCell(TArc* ent, TGrpCell* old);
    static bool FCreateGrpCell(TPoly* ent, TPolay* old);
};
