// Finding the sheets of a drawing: long horizontal and vertical lines are
// gathered layer by layer, a line network finds the closed rectangles among
// them, and those that look like sheets are kept, nested and duplicate ones
// resolved. The main region (the box of the bulk of the entities) stands in
// when no sheet frame is found.
#pragma once

#include "BasicFigureFunction.h"
#include "LogicCanvas.h"

#include <QString>
#include <map>
#include <memory>
#include <vector>

class TEntity;
class TFigureManager;
class TLineCollect;
class TPoly;

struct TDrawRegen {
    TARect Rect;
    int Order = 0;  // found as the how-manieth: the drawing's order of its frames
};

class TIdDrawRegen {
public:
    TIdDrawRegen();
    ~TIdDrawRegen();

    double AngleEps() const { return FAngleEps; }
    void SetAngleEps(double v) { FAngleEps = v; }
    double MinRegenSize() const { return FMinRegenSize; }
    void SetMinRegenSize(double v) { FMinRegenSize = v; }
    double MaxRegenSize() const { return FMaxRegenSize; }
    void SetMaxRegenSize(double v) { FMaxRegenSize = v; }
    double MinLineLength() const { return FMinLineLength; }
    void SetMinLineLength(double v) { FMinLineLength = v; }

    // The sheet regions; one instance serves one call.
    std::vector<TARect> GetRegens(TFigureManager& doc);
    void ShowDebugInfo(ILogicalCanvas& canvas) const;

    // The sheets, or the main region for 0.95 when there is none.
    static std::vector<TARect> IdRegens(TFigureManager& doc);
    // The union of the largest entity clusters holding at least the share pp of all entities.
    static TARect IdEntityMainRegen(TFigureManager& doc, double pp);
    // One box per entity cluster (look size 10,000), in cluster order.
    static std::vector<TARect> IdEntityRegens(TFigureManager& doc);
    // The axis-layer test.
    static bool IsAxisLayer(const QString& layer);

private:
    void CollectLines(TEntity* e);
    bool IsHorzOrVert(double angle) const;
    void FindRects(TFigureManager& doc, const std::vector<TEntity*>& lines, std::vector<TDrawRegen>& out);
    bool TestRegion(TFigureManager& doc, TPoly& poly, TARect& box) const;

    double FAngleEps = 2;
    std::unique_ptr<TLineCollect> FModel;  // the last group's network
    double FMinRegenSize = 0;
    double FMaxRegenSize = 0;
    double FMinLineLength = 0;
    // Candidate frame lines by group key, in the order the keys first appear.
    std::vector<std::pair<QString, std::vector<TEntity*>>> FGroups;
    std::map<QString, size_t> FGroupIndex;
    // The axis-layer test's answer by layer name: a drawing has few layers and many entities.
    std::map<QString, bool> FAxisLayers;
};
