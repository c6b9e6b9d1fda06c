// Chosen sets of entities for recognition: clusters of near entities, pieces
// merged where they continue one another, and the entities of a rectangle or
// of a document filtered by state and type, blocks and polylines exploded.
#pragma once

#include "AreaGroupList.h"
#include "BasicFigureFunction.h"
#include "FigureAttribute.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class TEditEntity;
class TEntity;
class TFigureManager;
class TText;
class TFigureAttribute;

// A type filter by TypeID; empty admits every entity.
using TTypeFilter = std::vector<int>;

class TGroup {
public:
    const std::vector<TEntity*>& Entities() const { return FEntities; }
    std::vector<TEntity*> FEntities;  // not owned
};

class TGrouper {
public:
    // Appends one group per chain of entities each within eps of the next (box to box).
    static int DoGroup(const std::vector<TEntity*>& Entities, std::vector<std::unique_ptr<TGroup>>& Groups, double eps);
    // Merges pieces that continue one another; absorbed pieces leave the owning list and are freed.
    static void MergeLines(std::vector<std::unique_ptr<TEntity>>& entities, double Eps);
};

// Single-line texts in reading order: top line first, then left to right.
class TCompareStrByPos : public TComparerEx<TText*> {
public:
    using TComparerEx<TText*>::TComparerEx;

protected:
    int DoCompare(TText* const& Left, TText* const& Right) const override;
};

class TExtractCADTool {
public:
    static bool Allowed(TEntity* e, const TTypeFilter& AllowedTypes);
    static void ExtractAllFigures(TFigureManager& Doc, std::vector<TEntity*>& Figures, const TTypeFilter& AllowedTypes = {});
    static void ExtractRectFigures(TFigureManager& Doc, const TARect& Rect, std::vector<TEntity*>& Figures,
                                   const TTypeFilter& AllowedTypes = {});
    static int SelectRectFigures(const TARect& r, TFigureManager& Doc, const TTypeFilter& AllowedTypes,
                                 std::vector<TEntity*>& entities);
    // Top-level entities passing the filters that match attr.
    static void ExtractFigures(TFigureManager& Doc, const TFigureAttribute& attr, std::vector<TEntity*>& Figures,
                               const TTypeFilter& AllowedTypes = {});
    // Appends attr (taking it) unless an entry of the list accepts it; then attr is freed and the result False.
    static bool AddAttibute(std::vector<std::unique_ptr<TFigureAttribute>>& Attributes, TFigureAttribute* attr);
    static void ExtractModel(const std::vector<TEntity*>& entities, std::vector<TEntity*>& Figures,
                             const TTypeFilter& AllowedTypes = {});
    static void ExtractSegment(const std::vector<TEntity*>& entities, std::vector<TEntity*>& Figures);
    static void ExtractText(const std::vector<TEntity*>& entities, std::vector<TEntity*>& Figures);

    // Interactive, through the editor's modal selection. A selection the user
    // accepts, kept to the admitted types; False once the editor is disabled.
    static bool SelectFigures(TEditEntity& EditEntity, const TTypeFilter& AllowedTypes, const QString& hint,
                              std::vector<TEntity*>& entities);
    // Picked samples light up every entity that looks like them; accepting
    // returns the lit set.
    static bool SelectSameFigures(TEditEntity& EditEntity, TMatchAttrSet MatchAttrSet, const TTypeFilter& AllowedTypes,
                                  TCADSelectedInfoBase* SelectedInfo, const QString& hint,
                                  std::vector<TEntity*>& entities);
    // The texts of one pick in reading order, joined by blanks.
    static QString SelectText(TEditEntity& EditEntity);
    static int SelectTexts(TEditEntity& EditEntity, QStringList& strs);
};
