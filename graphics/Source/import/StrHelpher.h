// Rebuilding texts broken up by conversion: fragments along one baseline are
// joined, lines stacked one above another become paragraphs split by their
// alignment, and structural-drawing symbol codes are cleaned from strings.
#pragma once

#include "AreaGroupList.h"
#include "BasicFigureFunction.h"

#include <QStringList>
#include <memory>
#include <vector>

class TEntity;

enum TAlignPattern { apLeft, apRight, apMiddle, apOther };

class TVerticalStrGroup {
public:
    TVerticalStrGroup() = default;
    explicit TVerticalStrGroup(TEntity* entity);

    TVec2 BottomLeft() const { return FBottomLeft; }
    TVec2 TextDir() const { return FTextDir; }
    double Length() const { return FLength; }
    double Height() const { return FHeight; }
    double FontHeight() const { return FFontHeight; }
    QStringList& Strs() { return FStrs; }
    const TARect& Rect() const { return FRect; }
    TAlignPattern AlignPattern() const { return FAlignPattern; }
    void SetAlignPattern(TAlignPattern v) { FAlignPattern = v; }
    int32_t Color() const { return FColor; }
    const std::vector<std::unique_ptr<TEntity>>& Entities() const { return FEntities; }

    // Joins other when it lies directly above or below.
    bool Merge(TVerticalStrGroup* other);
    // The lines would overlap rather than stack.
    bool Overlap(TVerticalStrGroup* other);
    // Splits by alignment into Groups (owning); False with at most one member.
    bool SplitGroup(std::vector<std::unique_ptr<TVerticalStrGroup>>& Groups);

    // 0 other above, 1 below, 2 not stackable.
    int GetStackSide(TVerticalStrGroup* other);
    bool JoinGroup(TVerticalStrGroup* other, int side);
    void SortByHeight();
    void CollectStrs();

private:
    TVec2 FBottomLeft;
    TVec2 FTextDir;
    double FLength = 0;
    double FHeight = 0;
    double FFontHeight = 0;
    QStringList FStrs;
    TAlignPattern FAlignPattern = apOther;
    TARect FRect;
    int32_t FColor = 0;
    std::vector<std::unique_ptr<TEntity>> FEntities;
};

class TAlignPair {
public:
    explicit TAlignPair(TAlignPattern align) : FAlign(align) {}
    TAlignPattern Align() const { return FAlign; }
    const std::vector<TVerticalStrGroup*>& GroupList() const { return FGroupList; }
    bool Has(TVerticalStrGroup* g) const;
    void AddPair(TVerticalStrGroup* g);
    // Takes q's groups that this lacks.
    void CombineAlignPair(const TAlignPair& q);
    // Top line first.
    void SortGroup();
    void RemoveGroup(TVerticalStrGroup* g);

private:
    TAlignPattern FAlign;
    std::vector<TVerticalStrGroup*> FGroupList;
};

class TStrHelpher {
public:
    // MergedStrs gets merged copies of the single-line texts of Entities.
    static void DoMergeHorzStr(const std::vector<TEntity*>& Entities, std::vector<std::unique_ptr<TEntity>>& MergedStrs);
    // Appends the paragraphs found among the texts.
    static void DoMergeVerticalStr(const std::vector<TEntity*>& Entities,
                                   std::vector<std::unique_ptr<TVerticalStrGroup>>& MergedGroup, bool SameColor);
    static QString ReplaceSpecialStr(const QString& str);
    static void ReplaceSpecial(const std::vector<TEntity*>& list);
    static void ReplaceSpecial(std::vector<std::unique_ptr<TVerticalStrGroup>>& list);
    static QString DelChineseChar(const QString& str);
    static void ReplaceChineseAsSpace(const std::vector<TEntity*>& list);
    static void ReplaceChineseAsSpace(std::vector<std::unique_ptr<TVerticalStrGroup>>& list);
    static void ReplaceStrAsSpace(const QString& subStr, const std::vector<TEntity*>& list);
    static void ReplaceStrAsSpace(const QString& subStr, std::vector<std::unique_ptr<TVerticalStrGroup>>& list);
    static void DeleteNullString(std::vector<TEntity*>& list);
    static void DeleteNullString(std::vector<std::unique_ptr<TVerticalStrGroup>>& list);
};
