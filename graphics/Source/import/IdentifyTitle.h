// Naming a sheet: the texts inside its rectangle are joined into lines, each
// line is scored as a drawing title by the words it holds, and the best line
// is returned without its scale.
#pragma once

#include "BasicFigureFunction.h"
#include "ExtractCADTool.h"
#include "FigureAttribute.h"

#include <QString>
#include <memory>
#include <vector>

class TEditEntity;
class TEntity;
class TFigureManager;
class TMText;
class TText;

// The title recognition settings: the title pattern; Eps is not read here.
class TIdentifyTitleInfo : public TCADInfoBase {
    KV_CLASS(TIdentifyTitleInfo)
public:
    TIdentifyTitleInfo();
    void Clear() override;
    // Without a source: the default pattern and tolerance, and the text and block kinds.
    void Initial(TKnownPacket* sou) override;
};

struct TClassifyingCandidate {
    QString value;
    int32_t score = 0;
    TVec2 Point;
};

// Highest score first; of equal scores the lower on the sheet.
class TCompareCandi : public TComparerEx<TClassifyingCandidate> {
public:
    using TComparerEx<TClassifyingCandidate>::TComparerEx;

protected:
    int DoCompare(const TClassifyingCandidate& Left, const TClassifyingCandidate& Right) const override;
};

class TIdentifyTitle {
public:
    // The title of the sheet in rect; empty on any error.
    static QString DoAutoIdentifyTitle(TFigureManager& doc, const TARect& rect);
    // The automatic title unless ForceSelect; failing that, texts the user picks.
    static QString DoIdentifyTitle(TEditEntity& EditEntity, const TARect& rect, bool ForceSelect);
    // The best line of the given entities, scale kept.
    static QString DoAutoIdentifyTitle(const std::vector<TEntity*>& entities);
    // The title without its scale notation.
    static QString ExtractTitleStr(const QString& title);
    // The title score of a line's text before the pattern test.
    static int32_t ScoreOf(const QString& text);
    // The best line of assembled lines, or empty.
    static QString ChooseTitle(const std::vector<std::unique_ptr<TText>>& lines, const TIdentifyTitleInfo& info);
};

class TStrHelpherEx {
public:
    // One single-line text per assembled line appended to TextGroups.
    static void GroupAndMergeText(const std::vector<TEntity*>& Figures, std::vector<std::unique_ptr<TText>>& TextGroups,
                                  double LkSize);
    // A new single-line text on the multi-line text's box; the caller owns it.
    static TText* TransMtextToText(TMText* text);
    static bool GetTextBottomCenter(TEntity* e, TVec2& p);
    static bool GetTextTopCenter(TEntity* e, TVec2& p);
    static bool GetTextLeftCenter(TEntity* e, TVec2& p);
    static bool GetTextRightCenter(TEntity* e, TVec2& p);
};
