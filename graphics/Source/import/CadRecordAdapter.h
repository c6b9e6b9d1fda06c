// Builds the raw document from the reader's records the way the loader's
// stream would hold it: block 0 model space, layouts with their blocks and
// viewports, dimensions naming their "*D" blocks, hatches and fills as the
// intermediate figures, colour method in State, "$#Freeze"/"$#Close" layers.
#pragma once

#include "AciPalette.h"
#include "CadReadProcess.h"

class TCADLineType;
class TDocument;
class TEntity;

// Flag bits as the loader reports them: 1 add-on data, 8 missing references.
enum : int32_t { CadFlagTZ = 1, CadFlagMissingXref = 8 };

// State bits of an entity whose line type is by layer or by block (the
// converter resolves them per insertion and clears them).
enum : int { LineTypeByLayerBit = 4, LineTypeByBlockBit = 5, TransparencyByBlockBit = 6 };

// Fills the (cleared) document; returns the flag word.
int32_t BuildRawDocument(const TCadReadResult& read, TDocument* doc);


// The pattern p (nil: solid) scaled by scale, on e and on a polyline's pieces.
void SetPattern(TEntity* e, const TCADLineType* p, double scale);

class TText;
struct TVec2;
// The text carried by the affine map p -> X p.x + Y p.y + T: moved, turned
// and stretched along its base line, as high as the map leaves its characters,
// leaning as it leans them, mirrored by a map that turns the plane over.
void MapTextThrough(TText* t, const TVec2& X, const TVec2& Y, const TVec2& T);
