/*
 * Picks the text on a sheet that reads most like a drawing title. The rectangle overload extracts
 * the entities, GroupAndMergeText turns them into one temporary text per line, ChooseTitle ranks
 * these with ScoreOf and the settings' pattern, and ExtractTitleStr drops the scale. The entity
 * overload starts at the merging and keeps the scale. The merging works on copies, so the
 * drawing's own texts stay as they were. The anchor point functions at the end stand apart from
 * this path and share only the conversion of multi-line texts.
 */
#include "IdentifyTitle.h"

#include "CADText.h"
#include "FigureManager.h"
#include "RegexUtils.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

// The keywords of the first group need at least one character before them, so 平面图 passes and 图
// alone does not. The words of the second group need nothing before them but must end the text.
const QString TitlePattern = QStringLiteral(
    "((.)+((平面|立面|剖面|截面|配筋|大样|图|设计|说明|表|电气|照明|通风|空调|插座|排水|消防)((\\(|（)(.){0,2}(\\)|）))?"
    "(1(:|：)[0-9]+)?)|(门窗表$|柱表$|目录$|总说明$))");
const QString DecimalPattern = QStringLiteral("(\\d)+(.|。)(\\d)+");
const QString RatioPattern = QStringLiteral("(\\d)+(:|：)(\\d)+");

// Drops blanks and control characters up to 0x20; a full-width space (0x3000) stays.
QString NoBlanks(const QString& s)
{
    QString r;
    r.reserve(s.size());
    for (QChar c : s)
        if (c.unicode() > 0x20)
            r += c;
    return r;
}

bool HasAny(const QString& s, std::initializer_list<const char*> words)
{
    for (auto* w : words)
        if (s.contains(QString::fromUtf8(w)))
            return true;
    return false;
}

// The busy cursor, on the GUI thread of a GUI application only.
class TBusyCursor {
public:
    // The cast gives null in an application without a GUI. FSet remembers whether a cursor was
    // pushed, so the destructor pops exactly what this object pushed, also when an exception
    // leaves the scope.
    TBusyCursor()
    {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        FSet = app && QThread::currentThread() == app->thread();
        if (FSet)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~TBusyCursor()
    {
        if (FSet)
            QGuiApplication::restoreOverrideCursor();
    }

private:
    bool FSet = false;
};

} // namespace

KV_CLASS_IMPL(TIdentifyTitleInfo, TCADInfoBase) {}

TIdentifyTitleInfo::TIdentifyTitleInfo()
{
    FPattern = TitlePattern;
    FEps = 100;
}

void TIdentifyTitleInfo::Clear()
{
    // The base goes first, so the defaults set below are what remains.
    TCADInfoBase::Clear();
    FPattern = TitlePattern;
    FEps = 100;
}

void TIdentifyTitleInfo::Initial(TKnownPacket* sou)
{
    TCADInfoBase::Initial(sou);
    if (sou)
        return;
    FPattern = TitlePattern;
    FEps = 100;
    FAllowedTypes = {7, 8, 9, 10, 12};
}

int TCompareCandi::DoCompare(const TClassifyingCandidate& Left, const TClassifyingCandidate& Right) const
{
    // A negative result puts Left first, hence -1 for the higher score.
    if (Left.score != Right.score)
        return Left.score > Right.score ? -1 : 1;
    return CompareValueEx(Left.Point.Y, Right.Point.Y);
}

// Adds points for title words and takes 100 off for signs of running text. The points add up to 60
// at most, so a single deduction is enough to rule a line out. For example, "一层平面图 1:100" gets 10
// for 图, 3 for 平面, 1 for 层, 1 for 一 and 1 for the ratio: 16.
int32_t TIdentifyTitle::ScoreOf(const QString& text)
{
    const QString s = NoBlanks(text);
    auto has = [&s](const char* w) { return s.contains(QString::fromUtf8(w)); };
    int32_t score = 0;
    try {
        // In this chain and the one starting with 图 only the first hit counts, so the order of the
        // tests decides the points; the tests between and after them add up.
        if (has("目录"))
            score += 12;
        else if (has("总说明"))
            score += 8;
        else if (has("设计说明"))
            score += 12;
        else if (has("系统图"))
            score += 10;
        if (HasAny(s, {"建筑", "装修", "装饰", "电气", "自喷", "消防", "排水", "喷淋", "消火栓", "照明", "通风", "空调", "插座"}))
            score += 6;
        if (has("图"))
            score += 10;
        else if (has("门窗表"))
            score += 5;
        else if (has("柱表"))
            score += 3;
        else if (HasAny(s, {"材料表", "设备表", "图例表"}))
            score += 5;
        if (HasAny(s, {"平面", "立面", "剖面", "截面", "配筋", "钢筋", "大样"}))
            score += 3;
        if (has("平法"))
            score += 3;
        if (HasAny(s, {"施工", "结构"}))
            score += 3;
        for (auto* w : {"墙", "梁", "柱", "板", "基础", "屋面", "屋顶", "楼梯", "塔楼"})
            if (has(w))
                score += 2;
        if (has("层"))
            score += 1;
        if (has("~"))
            score += 2;
        const bool dec = RegexIsMatch(DecimalPattern, s, true);
        const bool ratio = RegexIsMatch(RatioPattern, s, true);
        if (HasAny(s, {"地下", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十"}) || dec)
            score += 1;
        if (ratio)
            score += 1;
        // A full stop marks a sentence: "详见图集。" gets 10 for 图 and ends at -90.
        if ((has("。") || has(".")) && !dec)
            score -= 100;
        // A colon is accepted only along with a ratio such as 1:100; a heading like "说明：" loses
        // 100.
        if ((has(":") || has("：")) && !ratio)
            score -= 100;
        // Measured on the raw text, blanks included, unlike the tests above; 4 to 36 characters
        // pass.
        if (text.size() < 4 || text.size() > 36)
            score -= 100;
    } catch (const std::exception&) {
        // the points reached so far stand
    }
    return score;
}

QString TIdentifyTitle::ChooseTitle(const std::vector<std::unique_ptr<TText>>& lines, const TIdentifyTitleInfo& info)
{
    std::vector<TClassifyingCandidate> cands;
    for (auto& l : lines) {
        TClassifyingCandidate c{l->Text(), 0, l->Range().Center()};
        c.score = ScoreOf(c.value);
        // Lines with 2 points or less are out already and skip the pattern. If the pattern test
        // throws, the line keeps its score, so a bad pattern does not cost the sheet its title.
        if (c.score > 2) {
            try {
                if (!RegexIsMatch(info.Pattern(), NoBlanks(c.value), true))
                    c.score = 0;
            } catch (const std::exception&) {
            }
        }
        if (c.score > 2)
            cands.push_back(c);
    }
    if (cands.empty())
        return {};
    TCompareCandi cmp;
    // The sort is stable: lines equal in score and height keep the order in which they were
    // assembled.
    std::stable_sort(cands.begin(), cands.end(), [&](const auto& a, const auto& b) { return cmp.Less(a, b); });
    return cands.front().value;
}

QString TIdentifyTitle::DoAutoIdentifyTitle(TFigureManager& doc, const TARect& rect)
{
    TBusyCursor busy;
    try {
        TIdentifyTitleInfo info;
        std::vector<TEntity*> inRect, model;
        TExtractCADTool::ExtractRectFigures(doc, rect, inRect, info.AllowedTypes());
        TExtractCADTool::ExtractModel(inRect, model, info.AllowedTypes());
        std::vector<std::unique_ptr<TText>> lines;
        TStrHelpherEx::GroupAndMergeText(model, lines, 500);
        return ExtractTitleStr(ChooseTitle(lines, info));
    } catch (...) {
        return {};
    }
}

// Unlike the overload for a rectangle, this one lets exceptions through to the caller.
QString TIdentifyTitle::DoAutoIdentifyTitle(const std::vector<TEntity*>& entities)
{
    TIdentifyTitleInfo info;
    std::vector<std::unique_ptr<TText>> lines;
    TStrHelpherEx::GroupAndMergeText(entities, lines, 500);
    return ChooseTitle(lines, info);
}

// Removes the matched scale and leaves the rest: "平面图1:50" becomes "平面图". A title without a scale
// comes back unchanged.
QString TIdentifyTitle::ExtractTitleStr(const QString& title)
{
    const QString m = RegexGetMatch(QStringLiteral("1(:|：)(\\d{2,3})"), title, false, true);
    if (m.isEmpty())
        return title;
    QString r = title;
    r.remove(m, Qt::CaseInsensitive);
    return r;
}

TText* TStrHelpherEx::TransMtextToText(TMText* m)
{
    const double r = m->Rotation() * M_PI / 180, W = m->Width(), H = m->TextHeight();
    const TVec2 ip = m->InsertPoint();
    auto* t = new TText();
    t->SetLayerName(m->LayerName());
    t->SetColor(m->Color());
    t->SetText(m->Text());
    // The insertion point is taken as the middle of the box: the start lies half the width back
    // along the text and half the height below it. With W = 100, H = 20 and the insertion point at
    // (0, 0), that is (-50, -10) unrotated and (10, -50) at 90 degrees.
    t->SetStartPoint(TVec2(ip.X - std::cos(r) * W / 2 + std::sin(r) * H / 2, ip.Y - std::sin(r) * W / 2 - std::cos(r) * H / 2));
    t->SetVector(TVec2(std::cos(r), std::sin(r)));
    t->SetHeight(H);
    t->SetWidth(H);
    return t;
}

void TStrHelpherEx::GroupAndMergeText(const std::vector<TEntity*>& Figures, std::vector<std::unique_ptr<TText>>& TextGroups,
                                      double LkSize)
{
    std::vector<QString> layers;
    std::map<QString, std::vector<TEntity*>> byLayer;
    for (TEntity* e : Figures) {
        if (!e || (!dynamic_cast<TText*>(e) && !dynamic_cast<TMText*>(e)))
            continue;
        // Hidden texts and those on layer "0" take no part in any line.
        if (e->Status() == esHide || e->LayerName() == QStringLiteral("0"))
            continue;
        auto& l = byLayer[e->LayerName()];
        // The map sorts by name, so this list keeps the layers in order of first appearance, which
        // is also the order of the output.
        if (l.empty())
            layers.push_back(e->LayerName());
        l.push_back(e);
    }
    auto getter = std::make_shared<TAABBGetter>();
    for (const QString& layer : layers) {
        // Owns the texts the two lists point to; declared before them, it is destroyed after them.
        std::vector<std::unique_ptr<TText>> copies;
        TAreaGroupList<TEntity> horz(getter), vert(getter);
        for (auto* l : {&horz, &vert}) {
            // Merging waits for MergeArea below, when all the layer's texts are in and the look
            // size has stopped growing.
            l->SetAutoMerge(false);
            l->SetLookSize(LkSize);
        }
        for (TEntity* e : byLayer[layer]) {
            TText* t;
            if (auto* m = dynamic_cast<TMText*>(e)) {
                t = TransMtextToText(m);
            } else {
                t = new TText();
                t->AssignFrom(e);
            }
            copies.emplace_back(t);
            // Sorted by the main direction; a text at exactly 45 degrees goes to the vertical
            // list.
            if (std::fabs(t->Vector().X) > std::fabs(t->Vector().Y)) {
                // The look size only grows: from 500, a text 1400 wide raises it to 700 here, and
                // to 1400 in the vertical list.
                if (t->Width() / 2 > horz.LookSizeX())
                    horz.SetLookSize(t->Width() / 2);
                horz.Add(t);
            } else {
                if (t->Width() > vert.LookSizeX())
                    vert.SetLookSize(t->Width());
                vert.Add(t);
            }
        }
        horz.MergeArea();
        vert.MergeArea();
        auto lines = [&](TAreaGroupList<TEntity>& list, bool horizontal) {
            for (int i = 0; i < list.Count(); ++i) {
                auto* g = list.GetAreaGroups(i);
                auto* first = static_cast<TText*>(g->GetGrps(0));
                // The first text's direction sets the reading order, so lines running leftwards or
                // downwards are joined from their own beginning.
                const bool up = horizontal ? first->Vector().X > 0 : first->Vector().Y > 0;
                if (horizontal)
                    g->Sort(TAreaEntityXCompare<TEntity>(up));
                else
                    g->Sort(TAreaEntityYCompare<TEntity>(up));
                QString text;
                for (TEntity* e : g->FList)
                    text += static_cast<TText*>(e)->Text();
                auto line = std::make_unique<TText>();
                // Taken after the sort, so the line gets the position and attributes of its
                // leading text.
                line->AssignFrom(g->GetGrps(0));
                line->SetText(text);
                TextGroups.push_back(std::move(line));
            }
        };
        lines(horz, true);
        lines(vert, false);
    }
}

namespace {
// A single-line text for the anchor points: the text itself, or one made on a multi-line text's box.
std::unique_ptr<TText> AnchorText(TEntity* e, TText*& t)
{
    // The result must be kept as long as t is used, since t may point into it. For other kinds of
    // entity, or null, t ends up null and the anchor functions return false without touching p.
    t = dynamic_cast<TText*>(e);
    if (t)
        return nullptr;
    if (auto* m = dynamic_cast<TMText*>(e)) {
        std::unique_ptr<TText> own(TStrHelpherEx::TransMtextToText(m));
        t = own.get();
        return own;
    }
    return nullptr;
}

// The offset d to the left of the writing direction: (1, 0) with d = 3 gives (0, 3). It is d long
// only for a direction of length 1.
TVec2 Up(const TText* t, double d)
{
    const TVec2 v = t->Vector();
    return TVec2(-v.Y * d, v.X * d);
}
} // namespace

bool TStrHelpherEx::GetTextBottomCenter(TEntity* e, TVec2& p)
{
    TText* t;
    auto own = AnchorText(e, t);
    if (!t)
        return false;
    const TVec2 s = t->StartPoint(), q = t->CalcTextEndPoint();
    p = TVec2((s.X + q.X) / 2, (s.Y + q.Y) / 2);
    return true;
}

bool TStrHelpherEx::GetTextTopCenter(TEntity* e, TVec2& p)
{
    TText* t;
    auto own = AnchorText(e, t);
    if (!t)
        return false;
    const TVec2 s = t->StartPoint(), q = t->CalcTextEndPoint();
    // The middle of the baseline raised by three quarters of the text height: 150 for a height of
    // 200.
    p = TVec2((s.X + q.X) / 2, (s.Y + q.Y) / 2) + Up(t, 0.75 * t->Height());
    return true;
}

bool TStrHelpherEx::GetTextLeftCenter(TEntity* e, TVec2& p)
{
    TText* t;
    auto own = AnchorText(e, t);
    if (!t)
        return false;
    // Half of the rise used for the top, so the point sits midway up the letters.
    p = t->StartPoint() + Up(t, 0.375 * t->Height());
    return true;
}

bool TStrHelpherEx::GetTextRightCenter(TEntity* e, TVec2& p)
{
    TText* t;
    auto own = AnchorText(e, t);
    if (!t)
        return false;
    p = t->CalcTextEndPoint() + Up(t, 0.5 * t->Width());
    return true;
}
