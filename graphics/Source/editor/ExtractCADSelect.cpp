// The interactive half of the extraction: picks through the edit controller's
// modal selection, samples lighting up their look-alikes, and picked texts.
#include "ExtractCADTool.h"

#include "CADText.h"
#include "EditEntity.h"
#include "FigureManager.h"
#include "IdentifyTitle.h"
#include "StrHelpher.h"

#include <algorithm>
#include <unordered_set>

namespace {

// A new wait makes sense only on an enabled editor that has a view to click
// in and is not being released (each wait would return at once, for ever).
bool CanWait(TEditEntity& e) { return e.FEnabled && !e.ReleasePending() && e.UGForm(); }

// The picked texts in reading order. Multi-line texts take part through the
// single-line text on their box, which carries their first line's position.
QStringList PickedTexts(const std::vector<TEntity*>& picked)
{
    // Texts that are neither TText nor TMText add nothing to the result below.
    std::vector<TEntity*> texts;
    TExtractCADTool::ExtractText(picked, texts);
    struct Item {
        TText* pos;
        QString text;
    };
    // Owns the single-line texts made from multi-line ones. Item.pos points into them, so temps
    // has to outlive the sort. When the vector grows it moves the pointers, not the texts, so
    // positions already stored stay valid.
    std::vector<std::unique_ptr<TText>> temps;
    std::vector<Item> items;
    for (TEntity* e : texts) {
        if (auto* t = dynamic_cast<TText*>(e)) {
            items.push_back({t, t->Text()});
        } else if (auto* m = dynamic_cast<TMText*>(e)) {
            temps.emplace_back(TStrHelpherEx::TransMtextToText(m));
            // The two halves come from different objects: the position from the temporary, the
            // words from the multi-line text itself, so its further lines are kept.
            items.push_back({temps.back().get(), m->Text()});
        }
    }
    TCompareStrByPos cmp;
    // The stable sort leaves texts that compare equal in the order of the pick.
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return cmp.Less(a.pos, b.pos); });
    QStringList r;
    for (const Item& i : items)
        r << TStrHelpher::ReplaceSpecialStr(i.text);
    return r;
}

// One pick of texts; empty when the wait fails.
QStringList PickTexts(TEditEntity& EditEntity)
{
    QStringList r;
    EditEntity.UnSelectAll();
    std::vector<TEntity*> picked;
    if (CanWait(EditEntity) && EditEntity.WaitSelect(1, picked))
        r = PickedTexts(picked);
    EditEntity.UnSelectAll();
    return r;
}

} // namespace

bool TExtractCADTool::SelectFigures(TEditEntity& EditEntity, const TTypeFilter& AllowedTypes, const QString& hint,
                                    std::vector<TEntity*>& entities)
{
    // Waits again after each failed selection, so false comes back only once CanWait refuses. The
    // type filter runs after the wait, so a successful call can still leave entities empty.
    entities.clear();
    EditEntity.UnSelectAll();
    EditEntity.NotifyHelp(hint);
    bool ok = false;
    while (CanWait(EditEntity)) {
        if (EditEntity.WaitSelect(-1, entities)) {
            ok = true;
            break;
        }
        entities.clear();
        EditEntity.NotifyHelp(hint);
    }
    // Runs from the back because erase shifts only the entries behind it. With A, B, C and B not
    // allowed, C is kept at 2, B goes at 1, and A is still at 0.
    if (ok)
        for (size_t i = entities.size(); i-- > 0;)
            if (!Allowed(entities[i], AllowedTypes))
                entities.erase(entities.begin() + static_cast<std::ptrdiff_t>(i));
    EditEntity.UnSelectAll();
    return ok;
}

bool TExtractCADTool::SelectSameFigures(TEditEntity& EditEntity, TMatchAttrSet MatchAttrSet,
                                        const TTypeFilter& AllowedTypes, TCADSelectedInfoBase* SelectedInfo,
                                        const QString& hint, std::vector<TEntity*>& entities)
{
    entities.clear();
    EditEntity.UnSelectAll();
    bool result = false;
    // Spans all rounds of the loop, so an entity picked twice as a sample reaches SelectedInfo
    // once and is searched for once.
    std::unordered_set<TEntity*> seen;
    while (CanWait(EditEntity)) {
        EditEntity.NotifyHelp(hint);
        std::vector<TEntity*> picked;
        // The return value is not used: the command left in the editor decides below whether the
        // round was cancelled, accepted or just another sample.
        EditEntity.WaitSelect(1, picked);
        EditEntity.UnSelectAll();
        if (EditEntity.CurrentCmd() == CMD_Cancel) {
            EditEntity.ClearHighLight();
            continue;
        }
        if (EditEntity.CurrentCmd() == CMD_Accept) {
            // The result is everything highlighted, gathered over the rounds, not the last pick.
            entities = EditEntity.HighLighted();
            result = true;
            break;
        }
        TFigureManager* doc = EditEntity.FigureManager();
        for (TEntity* e : picked) {
            if (!Allowed(e, AllowedTypes) || !seen.insert(e).second)
                continue;
            std::unique_ptr<TFigureAttribute> attr(TFigureAttribute::CreateFigureAttribute(e, MatchAttrSet));
            if (SelectedInfo)
                SelectedInfo->AddSelectedAttribute(attr.get());
            // Without a figure manager the sample still counts in SelectedInfo, but there is no
            // drawing to search for look-alikes.
            if (!doc)
                continue;
            std::vector<TEntity*> alike;
            ExtractFigures(*doc, *attr, alike, AllowedTypes);
            for (TEntity* a : alike)
                EditEntity.AddHighLight(a);
        }
    }
    // FEnabled is read before CommitCommand and written back afterwards, so the caller finds the
    // editor enabled or disabled as it was when the loop ended.
    const bool enabled = EditEntity.FEnabled;
    EditEntity.CommitCommand();
    EditEntity.ClearHighLight();
    EditEntity.FEnabled = enabled;
    return result;
}

QString TExtractCADTool::SelectText(TEditEntity& EditEntity) { return PickTexts(EditEntity).join(QLatin1Char(' ')); }

int TExtractCADTool::SelectTexts(TEditEntity& EditEntity, QStringList& strs)
{
    strs = PickTexts(EditEntity);
    return static_cast<int>(strs.size());
}

// Tries the automatic title first and asks the user only when that is empty or ForceSelect is set.
// A skipped pick gives an empty title.
QString TIdentifyTitle::DoIdentifyTitle(TEditEntity& EditEntity, const TARect& rect, bool ForceSelect)
{
    QString title;
    if (!ForceSelect)
        if (TFigureManager* doc = EditEntity.FigureManager())
            title = DoAutoIdentifyTitle(*doc, rect);
    if (title.isEmpty()) {
        EditEntity.NotifyHelp(QStringLiteral("请选择标题,右键或ESC跳过"));
        title = TExtractCADTool::SelectText(EditEntity);
    }
    return title;
}
