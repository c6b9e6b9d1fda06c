/*
 * Joins loose drawing texts into whole strings and paragraphs and cleans the wording of the
 * result. The vertical pass wraps each text in a one-line TVerticalStrGroup, stacks neighbours
 * through GetStackSide and JoinGroup, then lets SplitGroup part each stack by left, right or
 * middle alignment with the help of TAlignPair. CollectStrs ends that path by trading the member
 * entities for plain strings, so the cleaners that take groups belong after it. TempVal on the
 * copied entities is shared state: SortByHeight stores the height of a line there, and SortGroup
 * reads it back.
 */
#include "StrHelpher.h"

#include "CADText.h"
#include "ExtractCADTool.h"

#include <algorithm>
#include <cmath>

namespace {

double Dot(const TVec2& a, const TVec2& b) { return a.X * b.X + a.Y * b.Y; }
// A quarter turn counter-clockwise: (1, 0) gives (0, 1), so for text running left to right a
// positive distance along it means above.
TVec2 Normal(const TVec2& d) { return TVec2(-d.Y, d.X); }
TVec2 Along(const TVec2& p, const TVec2& d, double s) { return TVec2(p.X + d.X * s, p.Y + d.Y * s); }

// The box is grown on a copy, so the caller's own stays as it was. Boxes that just touch still
// meet, since only a strict gap on one axis rules them out.
bool BoxesMeet(TARect a, const TARect& b, double grow)
{
    a.Extend(grow);
    return !(b.X1() > a.X2() || a.X1() > b.X2() || b.Y1() > a.Y2() || a.Y1() > b.Y2());
}

TEntity* CopyOf(TEntity* e)
{
    if (dynamic_cast<TMText*>(e))
        return CreateEntity<TMText>(e);
    return CreateEntity<TText>(e);
}

QString TextOf(TEntity* e)
{
    if (auto* t = dynamic_cast<TText*>(e))
        return t->Text();
    if (auto* m = dynamic_cast<TMText*>(e))
        return m->Text();
    return {};
}

void SetTextOf(TEntity* e, const QString& s)
{
    if (auto* t = dynamic_cast<TText*>(e))
        t->SetText(s);
    else if (auto* m = dynamic_cast<TMText*>(e))
        m->SetText(s);
}

} // namespace

// Only a TText supplies geometry and a member; from another entity just the box and the colour are
// taken, and FEntities stays empty.
TVerticalStrGroup::TVerticalStrGroup(TEntity* e)
{
    if (auto* t = dynamic_cast<TText*>(e)) {
        FBottomLeft = t->StartPoint();
        FTextDir = t->Vector();
        // Equal for a single line; after joins FHeight spans the whole stack while FFontHeight
        // remains a line's size, from which the tolerances are worked out.
        FHeight = FFontHeight = t->Height();
        FLength = t->AixeLen();
        TEntity* c = CopyOf(t);
        // The height must survive the copying: SplitGroup builds one-line groups from sorted
        // entities, and SortGroup orders them by this value.
        c->SetTempVal(t->TempVal());
        FEntities.emplace_back(c);
    }
    FRect = e->Range();
    FColor = e->Color().Color;
}

// The test runs along the text direction first and across it second, so two lines must lie side by
// side in length before their distance counts.
int TVerticalStrGroup::GetStackSide(TVerticalStrGroup* o)
{
    // Two groups with different known alignments stay apart; apOther on either side fits with the
    // rest.
    if (FAlignPattern != apOther && o->FAlignPattern != apOther && FAlignPattern != o->FAlignPattern)
        return 2;
    // For unit directions the dot product is the cosine of the angle between them, so about 11
    // degrees of skew passes and text running the opposite way does not.
    if (std::fabs(Dot(FTextDir, o->FTextDir) - 1) > 0.02)
        return 2;
    // Two thirds of the mean font height: fonts of 3 and 3 allow a slack of 2.
    const double t = (FFontHeight + o->FFontHeight) / 3;
    TVerticalStrGroup* longer = FLength > o->FLength ? this : o;
    TVerticalStrGroup* shorter = longer == this ? o : this;
    const double b = Dot(shorter->FBottomLeft - longer->FBottomLeft, FTextDir);
    // The shorter line has to lie within the longer one, give or take t. With lengths 20 and 12
    // and t = 2, its start may fall between -2 and 10.
    if (b < -t || b > (longer->FLength - shorter->FLength) + t)
        return 2;
    const double c = Dot(o->FBottomLeft - FBottomLeft, Normal(FTextDir));
    // The baseline of o may sit at most t above the top of this group: with FHeight 3 and t = 2,
    // an offset of 4 stacks and one of 5 does not. An offset of exactly 0 is neither above nor
    // below and ends in 2.
    if (c > 0 && c < FHeight + t)
        return 0;
    if (c < 0 && -t < o->FHeight + c)
        return 1;
    return 2;
}

// Grows this group to cover both and takes copies of o's members, so o keeps its own and can be
// destroyed afterwards. The offsets are measured before origin and direction change, as they refer
// to the old ones.
bool TVerticalStrGroup::JoinGroup(TVerticalStrGroup* o, int side)
{
    if (side != 0 && side != 1)
        return false;
    const TVec2 n = Normal(FTextDir);
    const double s1 = Dot(o->FBottomLeft - FBottomLeft, FTextDir);
    const double s2 = Dot(Along(o->FBottomLeft, o->FTextDir, o->FLength) - FBottomLeft, FTextDir);
    // Covers both extents along the direction: a length of 10 joined with a line running from -2
    // to 8 gives 10 + 2 = 12.
    FLength = std::max(s2, FLength) - std::min(s1, 0.0);
    // A running mean of two values, so the line joined last weighs most: 3, 3 and then 6 gives
    // 4.5.
    FFontHeight = (FFontHeight + o->FFontHeight) / 2;
    if (side == 1) {
        const double f = Dot(FBottomLeft - o->FBottomLeft, n);
        // With o below, the height counts from its baseline: two lines of height 3 whose baselines
        // are 5 apart make 8.
        FHeight = std::max(o->FHeight, FHeight + f);
        for (auto& e : o->FEntities) {
            TEntity* c = CopyOf(e.get());
            c->SetTempVal(e->TempVal());
            FEntities.emplace_back(c);
        }
        FTextDir = o->FTextDir;
        const double s = std::min(0.0, Dot(FBottomLeft - o->FBottomLeft, o->FTextDir));
        // The origin drops to the lower line, and moves back along the text when the upper one
        // starts further left, so that FLength still begins at the leftmost start.
        FBottomLeft = std::fabs(s) <= 0.0001 ? o->FBottomLeft : Along(o->FBottomLeft, o->FTextDir, s);
    } else {
        const double e = Dot(o->FBottomLeft - FBottomLeft, n);
        FHeight = std::max(FHeight, o->FHeight + e);
        for (auto it = o->FEntities.rbegin(); it != o->FEntities.rend(); ++it) {
            TEntity* c = CopyOf(it->get());
            c->SetTempVal((*it)->TempVal());
            FEntities.emplace_back(c);
        }
        const double m = std::min(s1, 0.0);
        if (std::fabs(m) > 0.0001)
            FBottomLeft = Along(FBottomLeft, FTextDir, m);
    }
    FRect.ExpandTo(o->FRect.BottomLeft);
    FRect.ExpandTo(o->FRect.TopRight);
    return true;
}

bool TVerticalStrGroup::Merge(TVerticalStrGroup* o)
{
    const int side = GetStackSide(o);
    return side <= 1 && JoinGroup(o, side);
}

// Meant for groups that GetStackSide has already placed at 0 or 1, because every result but 0 is
// handled as o below. Lines may bite into each other by a third of the font height: with height
// and font 3, a baseline offset under 2 is an overlap.
bool TVerticalStrGroup::Overlap(TVerticalStrGroup* o)
{
    const int side = GetStackSide(o);
    const TVec2 n = Normal(FTextDir);
    if (side == 0)
        return Dot(o->FBottomLeft - FBottomLeft, n) < FHeight - FFontHeight / 3;
    return Dot(FBottomLeft - o->FBottomLeft, n) < o->FHeight - o->FFontHeight / 3;
}

// Heights are measured from the group's current origin, so this has to run again after joins have
// moved it. The stable sort keeps equal heights in the order they were added.
void TVerticalStrGroup::SortByHeight()
{
    const TVec2 n = Normal(FTextDir);
    for (auto& e : FEntities) {
        if (auto* t = dynamic_cast<TText*>(e.get()))
            e->SetTempVal(Dot(t->StartPoint() - FBottomLeft, n));
        else if (auto* m = dynamic_cast<TMText*>(e.get()))
            e->SetTempVal(Dot(m->Location() - FBottomLeft, n));
    }
    // by TempVal, largest first
    std::stable_sort(FEntities.begin(), FEntities.end(),
                     [](const auto& a, const auto& b) { return CompareValueEx(a->TempVal(), b->TempVal()) > 0; });
}

// Dropping the entities makes this the last step: without them the group can no longer be sorted
// or split. Call SortByHeight before it, since the strings take the order of FEntities.
void TVerticalStrGroup::CollectStrs()
{
    FStrs.clear();
    for (auto& e : FEntities)
        if (dynamic_cast<TText*>(e.get()))
            FStrs << static_cast<TText*>(e.get())->Text();
    FEntities.clear();
}

bool TAlignPair::Has(TVerticalStrGroup* g) const
{
    return std::find(FGroupList.begin(), FGroupList.end(), g) != FGroupList.end();
}

// Keeps the list free of duplicates, which SplitGroup needs as it ranks the sets by their size.
void TAlignPair::AddPair(TVerticalStrGroup* g)
{
    if (!Has(g))
        FGroupList.push_back(g);
}

void TAlignPair::CombineAlignPair(const TAlignPair& q)
{
    for (auto* g : q.FGroupList)
        AddPair(g);
}

// The keys compare fairly because SortByHeight measured all lines of a stack from one origin
// before SplitGroup wrapped them.
void TAlignPair::SortGroup()
{
    auto key = [](TVerticalStrGroup* g) { return g->Entities().empty() ? 0.0 : g->Entities().front()->TempVal(); };
    std::stable_sort(FGroupList.begin(), FGroupList.end(),
                     [&](auto* a, auto* b) { return CompareValueEx(key(a), key(b)) > 0; });
}

void TAlignPair::RemoveGroup(TVerticalStrGroup* g)
{
    FGroupList.erase(std::remove(FGroupList.begin(), FGroupList.end(), g), FGroupList.end());
}

// Works in three stages: note which lines align in pairs, fold those pairs into sets, then build
// paragraphs from the largest set down. The parts hold copies, so on true the caller can discard
// this group.
bool TVerticalStrGroup::SplitGroup(std::vector<std::unique_ptr<TVerticalStrGroup>>& Groups)
{
    if (FEntities.size() <= 1)
        return false;
    SortByHeight();
    // Owns the one-line groups to which the sets in pairs hold bare pointers, so it must outlive
    // them and not lose elements meanwhile.
    std::vector<std::unique_ptr<TVerticalStrGroup>> lines;
    for (auto& e : FEntities)
        lines.push_back(std::make_unique<TVerticalStrGroup>(e.get()));
    std::vector<std::unique_ptr<TAlignPair>> pairs;
    // A pair enters every set of its alignment that knows either line. One that bridges two sets
    // therefore lands in both, and the shared members let the folding below unite them.
    auto record = [&](TVerticalStrGroup* G, TVerticalStrGroup* H, TAlignPattern a) {
        bool taken = false;
        for (auto& p : pairs) {
            if (p->Align() != a || !(p->GroupList().empty() || p->Has(G) || p->Has(H)))
                continue;
            p->AddPair(G);
            p->AddPair(H);
            taken = true;
        }
        if (!taken) {
            pairs.push_back(std::make_unique<TAlignPair>(a));
            pairs.back()->AddPair(G);
            pairs.back()->AddPair(H);
        }
    };
    for (int i = static_cast<int>(lines.size()) - 1; i >= 1; --i) {
        for (int k = i - 1; k >= 0; --k) {
            TVerticalStrGroup* G = lines[i].get();
            TVerticalStrGroup* H = lines[k].get();
            // The lines are sorted top first and i is greater than k, so G is the lower one. Pairs
            // too far apart or overlapping say nothing about a paragraph.
            if (H->GetStackSide(G) > 1 || G->Overlap(H))
                continue;
            const double tol = (H->FFontHeight + G->FFontHeight) / 2;
            const TVec2 d = H->FTextDir;
            const TVec2 ge = Along(G->FBottomLeft, G->FTextDir, G->FLength);
            const TVec2 he = Along(H->FBottomLeft, H->FTextDir, H->FLength);
            // The three tests are independent: two lines of equal length and equal start are
            // recorded as left, right and middle alike, and the size of the sets decides later.
            if (std::fabs(Dot(G->FBottomLeft - H->FBottomLeft, d)) <= tol)
                record(G, H, apLeft);
            if (std::fabs(Dot(ge - he, d)) <= tol)
                record(G, H, apRight);
            const TVec2 gm((G->FBottomLeft.X + ge.X) / 2, (G->FBottomLeft.Y + ge.Y) / 2);
            const TVec2 hm((H->FBottomLeft.X + he.X) / 2, (H->FBottomLeft.Y + he.Y) / 2);
            if (std::fabs(Dot(gm - hm, d)) <= tol)
                record(G, H, apMiddle);
        }
    }
    for (size_t p = 0; p < pairs.size(); ++p) {
        bool absorbed = true;
        // Starts over after each success, because the grown set may now share a line with one that
        // was passed by before.
        while (absorbed) {
            absorbed = false;
            for (size_t q = p + 1; q < pairs.size();) {
                const auto& ql = pairs[q]->GroupList();
                bool shares = std::any_of(ql.begin(), ql.end(), [&](auto* g) { return pairs[p]->Has(g); });
                if (pairs[q]->Align() == pairs[p]->Align() && shares) {
                    pairs[p]->CombineAlignPair(*pairs[q]);
                    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(q));
                    absorbed = true;
                } else {
                    ++q;
                }
            }
        }
    }
    // A line placed in one paragraph has to leave the sets of the other alignments too, or it
    // would turn up twice.
    auto removeEverywhere = [&](TVerticalStrGroup* g) {
        for (auto& p : pairs)
            p->RemoveGroup(g);
    };
    while (!pairs.empty()) {
        // Done anew on each round, as the removals shrink the remaining sets. Sets of equal size
        // go by enum order: left, then right, then middle.
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
            if (a->GroupList().size() != b->GroupList().size())
                return a->GroupList().size() > b->GroupList().size();
            return a->Align() < b->Align();
        });
        for (auto& p : pairs)
            p->SortGroup();
        TAlignPair* P = pairs.front().get();
        while (!P->GroupList().empty()) {
            TVerticalStrGroup* low = P->GroupList().back();
            // The lowest line starts the paragraph, which then grows upwards. Removing that line
            // from the sets right away guarantees that the loop ends.
            auto N = std::make_unique<TVerticalStrGroup>(low->Entities().front().get());
            N->FAlignPattern = P->Align();
            removeEverywhere(low);
            // A copy, since removeEverywhere changes the list during the walk. Lines that do not
            // stack onto N stay in the set and get a later turn as part of another paragraph.
            std::vector<TVerticalStrGroup*> rest(P->GroupList().rbegin(), P->GroupList().rend());
            for (auto* g : rest) {
                const int side = N->GetStackSide(g);
                if (side <= 1 && !N->Overlap(g)) {
                    N->JoinGroup(g, side);
                    removeEverywhere(g);
                }
            }
            // A line alone shows no alignment.
            if (N->FEntities.size() == 1)
                N->FAlignPattern = apOther;
            Groups.push_back(std::move(N));
        }
        pairs.erase(pairs.begin());
    }
    return true;
}

// Works on copies, so the entities passed in keep their text. Within a cluster each text absorbs
// later ones until a full pass finds nothing more to join, because each union can bring another
// fragment within reach.
void TStrHelpher::DoMergeHorzStr(const std::vector<TEntity*>& Entities, std::vector<std::unique_ptr<TEntity>>& MergedStrs)
{
    MergedStrs.clear();
    std::vector<TEntity*> copies;
    for (TEntity* e : Entities)
        if (dynamic_cast<TText*>(e)) {
            MergedStrs.emplace_back(CreateEntity<TText>(e));
            copies.push_back(MergedStrs.back().get());
        }
    std::vector<std::unique_ptr<TGroup>> groups;
    TGrouper::DoGroup(copies, groups, 1000);
    std::vector<TEntity*> gone;
    for (auto& g : groups) {
        auto& m = g->FEntities;
        for (size_t i = 0; i < m.size(); ++i) {
            bool again = true;
            while (again) {
                again = false;
                for (size_t j = i + 1; j < m.size();) {
                    auto* a = static_cast<TText*>(m[i]);
                    auto* b = static_cast<TText*>(m[j]);
                    const double h = (a->Height() + b->Height()) / 2;
                    // SelfUnion stands last because its success is what makes b superfluous; the
                    // cheap checks must have passed by then.
                    if (BoxesMeet(a->Range(), b->Range(), h) && a->Color().Color == b->Color().Color &&
                        a->SelfUnion(b, h)) {
                        // Only noted here: MergedStrs owns the copies, and the groups still refer
                        // to them by pointer until the loop is over.
                        gone.push_back(b);
                        m.erase(m.begin() + static_cast<std::ptrdiff_t>(j));
                        again = true;
                    } else {
                        ++j;
                    }
                }
            }
        }
    }
    MergedStrs.erase(std::remove_if(MergedStrs.begin(), MergedStrs.end(),
                                    [&](const auto& e) { return std::find(gone.begin(), gone.end(), e.get()) != gone.end(); }),
                     MergedStrs.end());
}

// Texts are stacked by position alone at first, and SplitGroup then parts each stack by alignment.
// Paragraphs already in MergedGroup are left untouched.
void TStrHelpher::DoMergeVerticalStr(const std::vector<TEntity*>& Entities,
                                     std::vector<std::unique_ptr<TVerticalStrGroup>>& MergedGroup, bool SameColor)
{
    std::vector<std::unique_ptr<TGroup>> clusters;
    TGrouper::DoGroup(Entities, clusters, 1000);
    const size_t first = MergedGroup.size();
    for (auto& c : clusters) {
        std::vector<std::unique_ptr<TVerticalStrGroup>> gs;
        for (TEntity* e : c->FEntities) {
            const int t = e->TypeID();
            if (t == 7 || t == 8 || t == 9)
                gs.push_back(std::make_unique<TVerticalStrGroup>(e));
        }
        for (size_t i = 0; i < gs.size(); ++i) {
            bool again = true;
            while (again) {
                again = false;
                for (size_t j = i + 1; j < gs.size();) {
                    if (SameColor && gs[i]->Color() != gs[j]->Color()) {
                        ++j;
                        continue;
                    }
                    // The same slack that GetStackSide allows, so the box test weeds out distant
                    // pairs without losing stackable ones on that account.
                    const double grow = (gs[i]->FontHeight() + gs[j]->FontHeight()) / 3;
                    if (BoxesMeet(gs[i]->Rect(), gs[j]->Rect(), grow) && gs[i]->Merge(gs[j].get())) {
                        gs.erase(gs.begin() + static_cast<std::ptrdiff_t>(j));
                        again = true;
                    } else {
                        ++j;
                    }
                }
            }
        }
        for (auto& g : gs)
            MergedGroup.push_back(std::move(g));
    }
    // only the paragraphs of this call: earlier ones have their strings already
    for (size_t i = MergedGroup.size(); i-- > first;) {
        std::vector<std::unique_ptr<TVerticalStrGroup>> parts;
        if (MergedGroup[i]->SplitGroup(parts)) {
            MergedGroup.erase(MergedGroup.begin() + static_cast<std::ptrdiff_t>(i));
            for (auto& p : parts) {
                p->SortByHeight();
                p->CollectStrs();
                MergedGroup.push_back(std::move(p));
            }
        } else {
            MergedGroup[i]->SortByHeight();
            MergedGroup[i]->CollectStrs();
        }
    }
}

// The entries are applied one after another to the whole string, ignoring case. Thus "%%c12"
// becomes "A12", and "%%130%%140D%%14116" becomes "X16".
QString TStrHelpher::ReplaceSpecialStr(const QString& str)
{
    static const std::vector<std::pair<QString, QString>> table = [] {
        const QChar c82(0x82), c83(0x83), c84(0x84), c85(0x85), c8C(0x8C), c8D(0x8D);
        const QString P = QStringLiteral("%%130");
        std::vector<std::pair<QString, QString>> t;
        const char* letters[3][2] = {{"D", "X"}, {"R", "Z"}, {"T", "L"}};
        // Long sequences must come before the short codes they begin with; if "%%130" went first,
        // the rows with a letter would never match.
        for (auto& l : letters)
            t.push_back({P + QStringLiteral("%%140") + l[0] + QStringLiteral("%%141%%140%%141"), l[1]});
        for (auto& l : letters)
            t.push_back({QString(c82) + c8C + l[0] + c8D + c8C + c8D, l[1]});
        for (auto& l : letters)
            t.push_back({P + c8C + l[0] + c8D + c8C + c8D, l[1]});
        for (auto& l : letters)
            t.push_back({P + QStringLiteral("%%140") + l[0] + QStringLiteral("%%141"), l[1]});
        for (auto& l : letters)
            t.push_back({QString(c82) + c8C + l[0] + c8D, l[1]});
        for (auto& l : letters)
            t.push_back({P + c8C + l[0] + c8D, l[1]});
        for (auto [a, b] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"%%130", "A"}, {"%%C", "A"}, {"%%131", "B"}, {"%%132", "C"}, {"%%133", "Z"}, {"%%135", "L"}})
            t.push_back({a, b});
        t.push_back({c82, "A"});
        t.push_back({c83, "B"});
        t.push_back({c84, "C"});
        t.push_back({c85, "Z"});
        // Single characters are replaced wherever they stand: "12$200" gives "12B200".
        for (auto [a, b] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"!", "A"}, {"$", "B"}, {"_", "C"}, {"#", "Z"}, {"[", "A"}, {"]", "B"}, {"{", "C"}, {"}", "Z"}})
            t.push_back({a, b});
        return t;
    }();
    QString r = str;
    for (auto& [from, to] : table)
        r.replace(from, to, Qt::CaseInsensitive);
    return r;
}

void TStrHelpher::ReplaceSpecial(const std::vector<TEntity*>& list)
{
    for (TEntity* e : list)
        if (dynamic_cast<TText*>(e) || dynamic_cast<TMText*>(e))
            SetTextOf(e, ReplaceSpecialStr(TextOf(e)));
}

void TStrHelpher::ReplaceSpecial(std::vector<std::unique_ptr<TVerticalStrGroup>>& list)
{
    for (auto& g : list)
        for (QString& s : g->Strs())
            s = ReplaceSpecialStr(s);
}

// Drops every code unit from 128 up, not just Chinese, and puts nothing in its place. Run
// ReplaceSpecial first, or its symbols 0x82 to 0x85 are gone before they can be turned into
// letters.
QString TStrHelpher::DelChineseChar(const QString& str)
{
    QString r;
    for (QChar c : str)
        if (c.unicode() < 128)
            r += c;
    return r;
}

void TStrHelpher::ReplaceChineseAsSpace(const std::vector<TEntity*>& list)
{
    for (TEntity* e : list)
        if (dynamic_cast<TText*>(e) || dynamic_cast<TMText*>(e))
            SetTextOf(e, DelChineseChar(TextOf(e)));
}

void TStrHelpher::ReplaceChineseAsSpace(std::vector<std::unique_ptr<TVerticalStrGroup>>& list)
{
    for (auto& g : list)
        for (QString& s : g->Strs())
            s = DelChineseChar(s);
}

// Removes the matches outright, ignoring case, so the text on both sides closes up.
void TStrHelpher::ReplaceStrAsSpace(const QString& subStr, const std::vector<TEntity*>& list)
{
    for (TEntity* e : list)
        if (dynamic_cast<TText*>(e) || dynamic_cast<TMText*>(e))
            SetTextOf(e, TextOf(e).remove(subStr, Qt::CaseInsensitive));
}

void TStrHelpher::ReplaceStrAsSpace(const QString& subStr, std::vector<std::unique_ptr<TVerticalStrGroup>>& list)
{
    for (auto& g : list)
        for (QString& s : g->Strs())
            s.remove(subStr, Qt::CaseInsensitive);
}

// Takes only the pointers out of the list and destroys no entity. Entities that are not texts
// stay.
void TStrHelpher::DeleteNullString(std::vector<TEntity*>& list)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](TEntity* e) {
                                  return (dynamic_cast<TText*>(e) || dynamic_cast<TMText*>(e)) && TextOf(e).isEmpty();
                              }),
               list.end());
}

void TStrHelpher::DeleteNullString(std::vector<std::unique_ptr<TVerticalStrGroup>>& list)
{
    // An empty QString equals a null one, so both kinds go; strings of blanks remain. Groups left
    // without strings are destroyed with their list entry.
    for (auto& g : list)
        g->Strs().removeAll(QString());
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& g) { return g->Strs().isEmpty(); }), list.end());
}
