#include "EntityUtils.h"

#include "BasicFigures.h"
#include "CADPolyLine.h"
#include "EntityHelperEx.h"
#include "WindowsLogicCanvas.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

void Grow(TARect& r, const TARect& e)
{
    ARectIncludePoint(r, e.BottomLeft);
    ARectIncludePoint(r, e.TopRight);
}

constexpr TColor ThumbReplaceColor = 0x000080FF;  // R 255, G 128, B 0
constexpr TColor ThumbGrey = 0x00808080;

void DrawInto(QImage& bmp, const std::vector<TEntity*>& ents, int egSize, TColor rplColor, bool skipInverted)
{
    QPainter painter(&bmp);
    TWindowsLogicCanvas canvas(&painter, egSize, egSize, bmp.width() - 2 * egSize, bmp.height() - 2 * egSize,
                               rplColor);
    TARect r = ents.front()->Range();
    for (size_t i = 1; i < ents.size(); ++i) {
        TARect e = ents[i]->Range();
        if (skipInverted && e.X2() < e.X1())
            continue;
        Grow(r, e);
    }
    canvas.SetWindow(r.X1(), r.Y1(), r.X2() - r.X1(), r.Y2() - r.Y1());
    canvas.ReSizeMid();
    for (TEntity* e : ents)
        e->Draw(canvas);
}

int WriteImage(const std::vector<TEntity*>& ents, TStream& tagstream, int width, int height, int egSize)
{
    if (ents.empty())
        throw Exception(QStringLiteral("List index out of bounds (0)"));
    QImage bmp(std::max(width, 1), std::max(height, 1), QImage::Format_RGB888);
    bmp.fill(QColor(128, 128, 128));
    DrawInto(bmp, ents, egSize, ThumbReplaceColor, false);
    tagstream.SetPosition(0);
    WriteBitmap24(bmp, tagstream);
    tagstream.SetPosition(0);
    return static_cast<int>(tagstream.Size());
}

QString ToBase64Lines(TMemoryStream& s, int size)
{
    if (size == 0)
        return {};
    const QByteArray b64 = QByteArray(s.Memory(), static_cast<qsizetype>(s.Size())).toBase64();
    QString out;
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        if (i > 0)
            out += QStringLiteral("\r\n");
        out += QString::fromLatin1(b64.mid(i, 76));
    }
    return out;
}

void CollectText(TEntity* e, bool inChild, QString& out)
{
    while (auto* d = dynamic_cast<TDynEntity*>(e)) {
        if (!d->InnerEntity())
            return;
        e = d->InnerEntity();
    }
    if (auto* t = dynamic_cast<TText*>(e))
        out += t->Text() + QStringLiteral("\r\n");
    else if (auto* mt = dynamic_cast<TMText*>(e))
        out += mt->Text() + QStringLiteral("\r\n");
    else if (auto* c = dynamic_cast<TEntityCollectionBase*>(e); c && inChild)
        for (int i = 0; i < c->GetEntityCount(); ++i)
            CollectText(c->GetEntity(i), inChild, out);
}

// Direction in degrees, [0, 360).
double AngleOf(const TVec2& v)
{
    double a = std::atan2(v.Y, v.X) * 180 / M_PI;
    if (a < 0)
        a += 360;
    return a >= 360 ? a - 360 : a;
}

// Opposite sides equal within 1 % and a right corner at p0 within 2 degrees.
bool FourPointsRect(const TVec2& p0, const TVec2& p1, const TVec2& p2, const TVec2& p3)
{
    const double a = TLinearAlgebra::DistBetween(p1, p0), b = TLinearAlgebra::DistBetween(p2, p1);
    const double c = TLinearAlgebra::DistBetween(p3, p2), d = TLinearAlgebra::DistBetween(p0, p3);
    if (std::abs(a - c) > std::max(a, c) / 100 || std::abs(b - d) > std::max(b, d) / 100)
        return false;
    const double g = std::abs(AngleOf(p1 - p0) - AngleOf(p3 - p0));
    const double h = g - 90 * std::floor(g / 90);
    return h < 2 || h > 88;
}

}  // namespace

// ---- TEntityUtils

TARect TEntityUtils::GetListRange(TObjList* List)
{
    TARect r;
    ClearARect(r);
    for (TObject* o : *List)
        Grow(r, static_cast<TEntity*>(o)->Range());
    return r;
}

TARect TEntityUtils::GetEntitiesRange(const std::vector<TEntity*>& Entities)
{
    TARect r;
    ClearARect(r);
    for (TEntity* e : Entities)
        Grow(r, e->Range());
    return r;
}

void TEntityUtils::DrawEntitysBmp(QImage& bmp, const std::vector<TEntity*>& ents, int egSize, TColor backGround,
                                  TColor rplColor)
{
    if (bmp.format() != QImage::Format_RGB888)
        bmp = bmp.convertToFormat(QImage::Format_RGB888);
    const TByteColor bg(backGround);
    bmp.fill(QColor(bg.R, bg.G, bg.B));
    if (!ents.empty())
        DrawInto(bmp, ents, egSize, rplColor, true);
}

int TEntityUtils::GetEntitysImage(const std::vector<TEntity*>& ents, TStream& tagstream, int width, int height,
                                  int egSize)
{
    return WriteImage(ents, tagstream, width, height, egSize);
}

int TEntityUtils::GetEntityImage(TEntity* ent, TStream& tagstream, int width, int height, int egSize)
{
    return WriteImage({ent}, tagstream, width, height, egSize);
}

int TEntityUtils::GetBlockImage(TBlocks* blks, const QString& blockName, TStream& tagstream, int width, int height)
{
    TBlock* blk = blks->FindName(blockName);
    if (!blk)
        return 0;
    return WriteImage({blk}, tagstream, width, height, 1);
}

QString TEntityUtils::GetEntityImageString(TEntity* ent, int width, int height, int egSize)
{
    TMemoryStream s;
    return ToBase64Lines(s, GetEntityImage(ent, s, width, height, egSize));
}

QString TEntityUtils::GetEntitysImageString(const std::vector<TEntity*>& ents, int width, int height, int egSize)
{
    TMemoryStream s;
    return ToBase64Lines(s, GetEntitysImage(ents, s, width, height, egSize));
}

QString TEntityUtils::GetBlockImageString(TBlocks* blks, const QString& blockName, int width, int height)
{
    TMemoryStream s;
    return ToBase64Lines(s, GetBlockImage(blks, blockName, s, width, height));
}

QString TEntityUtils::GetAllText(TDocument* doc, bool inChild)
{
    QString out;
    for (TObject* o : doc->Entities())
        CollectText(static_cast<TEntity*>(o), inChild, out);
    return out;
}

TDocument* TEntityUtils::CreateBlockDocument(TBlockReference* blk)
{
    auto doc = std::make_unique<TDocument>();
    for (int i = 0; i < blk->GetEntityCount(); ++i) {
        TEntity* copy = doc->NewCopy(blk->GetEntity(i));
        copy->SetStatus(blk->Status());
        copy->SetState(blk->State());
        copy->SetDataStatus(blk->DataStatus());
        if (!doc->AddEntity(copy))
            delete copy;
    }
    return doc.release();
}

TFigureManager* TEntityUtils::CreateBlockManager(TBlockReference* blk)
{
    auto fm = std::make_unique<TFigureManager>();
    for (int i = 0; i < blk->GetEntityCount(); ++i)
        fm->AddEntity(blk->GetEntity(i));
    return fm.release();
}

bool TEntityUtils::InPoly(TPoly* poly, TEntity* ent)
{
    if (!ent->InBox(poly->Range()))
        return false;
    TPoint2DArray vs;
    ent->GetVertex(vs);
    for (const TVec2& v : vs)
        if (!poly->InDot(v, 1.0))
            return false;
    return true;
}

bool TEntityUtils::IsRect(TPoly* poly)
{
    if (poly->SegCnt() != 4)
        return false;
    TPoint2DArray p;
    if (poly->GetPolyStandardPoint(p, 24) < 4 || p.size() < 4)
        return false;
    return FourPointsRect(p[0], p[1], p[2], p[3]);
}

bool TEntityUtils::IsRect(TPolyLine* poly, double eps)
{
    if (poly->GetEntityCount() != 4)
        return false;
    const TPoint2DArray v = poly->GetVertexArray();
    if (v.size() != 5 || !TLinearAlgebra::Equal(v[0], v[4], eps))
        return false;
    return FourPointsRect(v[0], v[1], v[2], v[3]);
}

void TEntityUtils::GetEntitiesInPoly(TDocument* doc, std::vector<TEntity*>& List, TPoly* poly, bool outside)
{
    List.clear();
    const bool rect = IsRect(poly);
    const TARect box = poly->Range();
    for (TObject* o : doc->Entities()) {
        auto* e = static_cast<TEntity*>(o);
        const bool inside = rect ? e->InBox(box) : InPoly(poly, e);
        if (inside != outside)
            List.push_back(e);
    }
}

void TEntityUtils::GetEntitiesInRect(TDocument* doc, std::vector<TEntity*>& List, const TARect& rect, bool outside)
{
    List.clear();
    for (TObject* o : doc->Entities()) {
        auto* e = static_cast<TEntity*>(o);
        if (e->InBox(rect) != outside)
            List.push_back(e);
    }
}

// ---- TAutoCorrectTool

TAutoCorrectTool::TAutoCorrectTool()
    : FQueryer(std::make_shared<TQuadTreeSceneQueryer2D<TEntity>>(std::make_shared<TAABBGetter>()))
{
}

void TAutoCorrectTool::AddLine(TEntity* Line)
{
    if (Disabled())
        return;
    if (!dynamic_cast<TArc*>(Line) && !dynamic_cast<TSegment*>(Line) &&
        !dynamic_cast<TPolyLine*>(Line))
        return;
    FFigures.push_back(Line);
    FQueryer->Add(Line);
}

void TAutoCorrectTool::Clear()
{
    FFigures.clear();
    FQueryer->Clear();
}

int TAutoCorrectTool::CorrectList(TObjList* SourceList, std::vector<TEntity*>* Corrected)
{
    Clear();
    for (TObject* o : *SourceList)
        if (auto* e = dynamic_cast<TEntity*>(o))
            AddLine(e);
    return Correct(Corrected);
}

int TAutoCorrectTool::CorrectList(const std::vector<TEntity*>& SourceList, std::vector<TEntity*>* Corrected)
{
    Clear();
    for (TEntity* e : SourceList)
        AddLine(e);
    return Correct(Corrected);
}

int TAutoCorrectTool::Correct(std::vector<TEntity*>* Corrected)
{
    if (Corrected)
        Corrected->clear();
    if (Disabled())
        return 0;
    int count = 0;
    for (TEntity* line : FFigures) {
        if (CorrectEntity(line)) {
            ++count;
            if (Corrected)
                Corrected->push_back(line);
        }
    }
    return count;
}

bool TAutoCorrectTool::CorrectEntity(TEntity* entity)
{
    TPoint2DArray vertices;
    entity->GetVertex(vertices);
    bool corrected = false;
    for (const TVec2& v : vertices) {
        TVec2 t;
        if (!FindSnapPoint(entity, v, t))
            continue;
        // A line shorter than the look size reaches the same crossing from both
        // ends; moving the far end too would fold the line onto a point.
        const double d = TLinearAlgebra::DistBetween(v, t);
        if (std::any_of(vertices.begin(), vertices.end(),
                        [&](const TVec2& w) { return TLinearAlgebra::DistBetween(w, t) < d; }))
            continue;
        bool allowed = true;
        if (!corrected && OnBeforeCorrect)
            OnBeforeCorrect(this, entity, v, t, allowed);
        if (!allowed)
            continue;
        entity->ExtendVertexTo(v, t);
        corrected = true;
        if (OnAfterCorrect)
            OnAfterCorrect(this, entity, v, t);
    }
    return corrected;
}

bool TAutoCorrectTool::FindSnapPoint(TEntity* entity, const TVec2& v, TVec2& t)
{
    TEntityList candidates;
    FQueryer->Query(TARect(v.X - FLookSize, v.Y - FLookSize, v.X + FLookSize, v.Y + FLookSize), candidates);
    double best = 1e6;
    bool found = false;
    for (TEntity* c : candidates) {
        if (c == entity)
            continue;
        // the count says how many points were found; the array may be longer
        TPoint2DArray points;
        if (entity->CrossDot(c, points, FLookSize) != 1)
            continue;
        const TVec2 x = points[0];
        const double d = TLinearAlgebra::DistBetween(v, x);
        if (TLinearAlgebra::Equal(v, x, FDotEquSize))
            return false;  // the vertex already meets a line
        if (d < best && TLinearAlgebra::Equal(v, x, FLookSize)) {
            best = d;
            t = x;
            found = true;
        }
    }
    return found;
}
