// Grip editing of the selection: vertex drags, edge offsets and moves (each
// one undo step), their previews, and the tracking services of commands.
#include "EditEntity.h"

#include "Arc.h"
#include "CADCursor.h"
#include "CADPolyLine.h"
#include "EntityCollection.h"
#include "FigureManager.h"
#include "MemoTag.h"
#include "OpenGLLogicalCanvas.h"
#include "Poly.h"
#include "Prompt.h"
#include "Segment.h"
#include "UniCanvas.h"

#include <cmath>

namespace {

constexpr int RubberGroup = -9998;

double Dot(const TVec2& a, const TVec2& b) { return a.X * b.X + a.Y * b.Y; }

// Tests a square, not a circle: with tol 1, an offset of (0.9, 0.9) passes although the distance
// is about 1.27.
bool WithinBoth(const TVec2& a, const TVec2& b, double tol)
{
    return std::fabs(a.X - b.X) <= tol && std::fabs(a.Y - b.Y) <= tol;
}

// A line kind (segment, arc, polyline, also inside a dynamic entity) and its ends.
bool LineEnds(TEntity* e, TVec2& s, TVec2& t)
{
    if (auto* d = dynamic_cast<TDynEntity*>(e))
        e = d->InnerEntity();
    if (auto* seg = dynamic_cast<TSegment*>(e)) {
        s = seg->startPoint();
        t = seg->EndPoint();
        return true;
    }
    if (auto* arc = dynamic_cast<TArc*>(e)) {
        s = arc->GetStartPoint();
        t = arc->GetEndPoint();
        return true;
    }
    if (auto* pl = dynamic_cast<TPolyLine*>(e)) {
        s = pl->StartPoint();
        t = pl->EndPoint();
        return true;
    }
    return false;
}

// The other end of a line kind grabbed at v, else v itself.
TVec2 FixedPointOf(TEntity* e, const TVec2& v)
{
    TVec2 s, t;
    if (!LineEnds(e, s, t))
        return v;
    // When v matches neither end, the start point is returned.
    return v.Equal(s, 1e-5) ? t : s;
}

// Runs proc; finish runs afterwards, also when proc throws.
void RunThenFinish(const std::function<void()>& proc, const std::function<void()>& finish)
{
    // The destructor calls finish on a normal return and while an exception passes through. finish
    // itself must not throw, because an exception leaving a destructor ends the program.
    struct TFinally {
        const std::function<void()>& F;
        ~TFinally() { F(); }
    } guard{finish};
    if (proc)
        proc();
}

void ShowError(const QString& text) { PromptMessageBox(text, QStringLiteral("提示"), MB_OK); }

bool IsNoteEntity(TEntity* e) { return dynamic_cast<TPiZhu*>(e) != nullptr; }

// A note travels without its tag area; anything else moves whole.
void MoveEntityCopy(TEntity* e, const TVec2& v)
{
    if (auto* note = dynamic_cast<TPiZhu*>(e))
        note->MoveNote(v);
    else
        e->Move(v);
}

} // namespace

// Every edit of the selection ends the same way: drawn again, unselected, committed.
void TEditEntity::EndSelectionEdit()
{
    // The redraw walks FSelectedOrder, so it has to come before UnSelectAll.
    GarbageCollect();
    for (TEntity* S : FSelectedOrder)
        DrawEntity(S);
    UnSelectAll();
    CommitCommand();
}

// A preview copy: dashed, in the rubber-band colour, under the rubber band's group.
void TEditEntity::DrawPreview(TEntity* e)
{
    e->SetColor(FMouseTrackColor);
    e->SetIsDash(true);
    e->SetDrawID(RubberGroup);
    DrawEntity(e);
}

void TEditEntity::FreeTrackCopies()
{
    // Both copies are reported to the canvas while they still exist, and only then destroyed.
    if (FTrackEntityDraw)
        MarkGarbageFromCanvas(FTrackEntityDraw.get());
    if (FTrackEntity)
        MarkGarbageFromCanvas(FTrackEntity.get());
    FTrackEntityDraw.reset();
    FTrackEntity.reset();
}

// ---------------------------------------------------------------- grip test and hover

void TEditEntity::GripTest(TEntity* E, const TVec2& p)
{
    // Turns a press at p into an edit: vertex first, then edge, then move, and the first match
    // wins. The reference fields change meaning with the mode. For a vertex, FRefPoint is the
    // fixed end and FRefPointEx the grabbed vertex. For an edge, they are a point on the edge and
    // seg.n, with the edge index in FRefValue. For a move, FRefPoint is the base point.
    // EditModeClick reads them accordingly.
    const double g = LookSizeWorld(FEditPointWidth);
    FTrackCollectEntIndex = -1;
    TEntity* C = E;
    if (auto* coll = dynamic_cast<TEntityCollectionBase*>(E)) {
        FTrackCollectEntIndex = coll->FindSegIndex(p, g);
        // Inside a collection the edge test and the fixed end use the part that was hit. Without a
        // valid index C stays the whole entity.
        if (FTrackCollectEntIndex >= 0 && FTrackCollectEntIndex < coll->EntityCount())
            C = coll->GetEntity(FTrackCollectEntIndex);
    }
    auto snap = [&](TEntity* ent, int kind, TVec2& out) -> bool {
        // Centres need a closer hit, half the grip size, than the other kinds of points.
        if (!ent->InDot(p, kind == 2 ? g / 2 : g))
            return false;
        TPoint2DArray pts;
        switch (kind) {
        case 0: ent->GetVertex(pts); break;
        case 1: ent->GetVerticalVertex(p, pts, g); break;
        case 2: ent->GetCenter(pts); break;
        case 3: ent->GetMidVertex(pts); break;
        }
        // Keeps the point nearest to p. A point of kind 1 must also lie closer than twice the grip
        // size. The callers then apply the square test of WithinBoth, so a true result alone does
        // not yet mean a hit.
        double best = 1e300;
        for (const TVec2& v : pts)
            if ((v - p).Length() < best) {
                best = (v - p).Length();
                out = v;
            }
        if (pts.empty() || (kind == 1 && !(best < 2 * g)))
            return false;
        return true;
    };
    auto copyOf = [&](TEntity* e) {
        std::unique_ptr<TEntity> c(NewCopyEntity(e));
        c->SetColor(FMouseTrackColor);
        return c;
    };
    const bool one = FSelected.size() == 1;
    TVec2 V;
    // 1. a vertex drag
    if (one && EnableEditVertex(E) && snap(E, 0, V) && WithinBoth(V, p, g)) {
        FreeTrackCopies();
        FTrackEntity = copyOf(E);
        SetCommandMode(CMD_EditVertex);
        FRefPoint = FixedPointOf(C, V);
        FRefPointEx = V;
        return;
    }
    // 2. an edge drag
    TVec2 F;
    if (one && EnableEditEdge(C) && snap(C, 1, F) && WithinBoth(F, p, g)) {
        FRefPoint = F;
        int index = -1;
        TSeg2D seg;
        if (auto* poly = dynamic_cast<TPoly*>(C)) {
            poly->CheckClockWise();
            index = poly->GetSegByPoint(F, g, seg);
        }
        // Stored even when no edge was found; -1 then falls through to the move test, which does
        // not read it.
        FRefValue = index;
        if (index >= 0) {
            FreeTrackCopies();
            FTrackEntity = copyOf(E);
            FRefPointEx = seg.n;
            SetCommandMode(CMD_EditEdge);
            return;
        }
    }
    // 3. the base point of a move
    const TCaptureModeSet saved = FCaptureModeSet;
    // Only these two capture modes apply while a base point is searched for; the caller's set is
    // put back before the result is used.
    FCaptureModeSet = CaptureBit(cmCross) | CaptureBit(cmNearest);
    TVec2 B;
    // Vertices are tried before centres and centres before midpoints. A candidate that fails
    // leaves its point in B, but the next one that succeeds overwrites it.
    bool found = (snap(E, 0, B) && WithinBoth(B, p, g)) || (snap(E, 2, B) && WithinBoth(B, p, g)) ||
                 (snap(E, 3, B) && WithinBoth(B, p, g));
    if (!found) {
        TCapturePoint cp;
        if (ComputeFirstPoint(p, cp) && WithinBoth(cp.Dot, p, g) && E->InDot(cp.Dot, g)) {
            B = cp.Dot;
            found = true;
        }
    }
    FCaptureModeSet = saved;
    if (found) {
        // Only the base point and the pressed entity are noted. The mode becomes CMD_Done, not the
        // CMD_Move that EditModeClick acts on.
        FRefPoint = B;
        FMouseDownEntity = E;
        SetCommandMode(CMD_Done);
    }
}

void TEditEntity::UpdateHoverCursor(const TVec2& p, TEntity* entity)
{
    if (!entity) {
        SetCursorFile(QString());
        return;
    }
    // Unless the entity is the only one selected, the cursor is left as it is.
    if (FSelected.size() != 1 || !IsInSelected(entity))
        return;
    const double g = LookSizeWorld(FEditPointWidth);
    // Follows the vertex and edge tests of GripTest with the same grip size and the same 2 * g
    // limit, so the cursor announces the edit a press would start. A change to one should be
    // carried over to the other.
    auto nearestWithin = [&](bool vertex) {
        if (!entity->InDot(p, g))
            return false;
        TPoint2DArray pts;
        if (vertex)
            entity->GetVertex(pts);
        else
            entity->GetVerticalVertex(p, pts, g);
        double best = 1e300;
        TVec2 q;
        for (const TVec2& v : pts)
            if ((v - p).Length() < best) {
                best = (v - p).Length();
                q = v;
            }
        return !pts.empty() && WithinBoth(q, p, g) && (vertex || best < 2 * g);
    };
    TCursor c;
    if (nearestWithin(true) && EnableEditVertex(entity))
        c = crSizeNWSE;
    else if (nearestWithin(false) && EnableEditEdge(entity))
        c = crHSplit;
    else if (entity->InDot(p, g))
        c = crSizeAll;
    else
        c = crDefault;
    SetControlCursor(UGForm(), c);
}

// ---------------------------------------------------------------- clicks of the editing modes

void TEditEntity::EditModeClick(TShiftState Shift, const TVec2& p)
{
    // Ctrl turns each of the three edits into one that adds a changed copy.
    const bool copy = Shift & ssCtrl;
    TCapturePoint cp;
    switch (FCurrentCmdMode) {
    case CMD_EditVertex:
        if (ComputeNextPoint(FRefPoint, p, cp)) {
            FCurPos = cp.Dot;
            DragSelectedVertex(FRefPointEx, FCurPos, copy);
        }
        break;
    case CMD_EditEdge:
        if (ComputeFirstPoint(p, cp)) {
            FCurPos = cp.Dot;
            // Only the part of the movement along FRefPointEx counts. With (0, 1) there, a drag
            // from (5, 0) to (7, 3) gives d = 3, and the edge is offset by -3. DrawEdgeTrack uses
            // the same product and sign, so preview and result agree.
            const double d = Dot(FRefPointEx, FCurPos - FRefPoint);
            OffsetSelectedEdge(int(std::lround(FRefValue)), -d, copy);
        }
        break;
    case CMD_Move:
        if (ComputeFirstPoint(p, cp)) {
            // In this mode FCurPos holds a displacement, not a position.
            FCurPos = cp.Dot - FRefPoint;
            MoveSelected(FCurPos, copy);
        }
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- the edits

void TEditEntity::MoveSelected(const TVec2& v, bool copy)
{
    AddUndo(QStringLiteral("平移"));
    bool updated = false;
    // Works on a copy of the list, so a change to FSelectedOrder during the edits cannot upset the
    // loop.
    const std::vector<TEntity*> selection = FSelectedOrder;
    for (TEntity* S : selection) {
        // K keeps the state before the move for DoAfterMove, because by then S has been through
        // UpdateEntity. N carries the moved geometry.
        std::unique_ptr<TEntity> K(NewCopyEntity(S));
        TEntity* N = NewCopyEntity(S);
        N->SetStatus(esNormal);
        MoveEntityCopy(N, v);
        QString errmsg;
        if (copy) {
            // N is handed over here and not deleted afterwards; in the other branch it only serves
            // as the source of the update and is freed.
            AddNewCopyEntity(S, N, errmsg, v);
        } else {
            if (UpdateEntity(S, N, errmsg)) {
                updated = true;
                DoAfterMove(K.get(), S, v, false);
            }
            delete N;
        }
    }
    // The undo step opened above is kept only if UpdateEntity succeeded for at least one entity.
    if (!updated)
        RemoveUndo();
    if (UGForm())
        UGForm()->CADCanvas()->ClearShadow();
    EndSelectionEdit();
}

void TEditEntity::DragSelectedVertex(const TVec2& from, const TVec2& to, bool copy)
{
    AddUndo(QStringLiteral("拖动顶点"));
    FreeTrackCopies();
    GarbageCollect();
    // Messages from the updates are gathered and shown together after the loop, while a vertex
    // that cannot be moved is reported at once and the remaining entities still get their turn.
    QStringList messages;
    bool updated = false;
    const std::vector<TEntity*> selection = FSelectedOrder;
    for (TEntity* S : selection) {
        std::unique_ptr<TEntity> K(NewCopyEntity(S));
        TEntity* N = NewCopyEntity(S);
        N->SetStatus(esNormal);
        N->ExtendVertexTo(from, to);
        // The change is tried on the copy N first, so a shape that fails the check never reaches
        // S.
        if (N->CheckValid() && AllowDragVertex(S, N, copy)) {
            QString errmsg;
            if (copy) {
                AddNewCopyEntity(S, N, errmsg, TVec2());
            } else {
                if (UpdateEntity(S, N, errmsg)) {
                    DoAfterDragDot(K.get(), S, from, to);
                    updated = true;
                }
                delete N;
            }
            if (!errmsg.isEmpty())
                messages << errmsg;
        } else {
            delete N;
            ShowError(QStringLiteral("顶点拖动错误"));
        }
    }
    if (!messages.isEmpty())
        ShowError(messages.join(QStringLiteral("\r\n")));
    if (!updated)
        RemoveUndo();
    EndSelectionEdit();
}

bool TEditEntity::UpdateLineEntity(TEntity* oldEntity, TEntity* newEntity, const TVec2& p1, const TVec2& p2,
                                   QString& errmsg)
{
    // Taken before the update, since the ends and the angle below must come from the old geometry.
    std::unique_ptr<TEntity> K(NewCopyEntity(oldEntity));
    if (!UpdateEntity(oldEntity, newEntity, errmsg))
        return false;
    TVec2 s, t;
    if (dynamic_cast<TSegment*>(K.get()) || dynamic_cast<TArc*>(K.get())) {
        LineEnds(K.get(), s, t);
        // A is the end that stayed in place: the far end if p1 lies within 10 of the start,
        // otherwise the start. For a segment from (0, 0) to (100, 0) with p1 = (100, 0) and p2 =
        // (100, 100), A is (0, 0) and the turn passed on is 45 degrees.
        const TVec2 A = WithinBoth(p1, s, 10) ? t : s;
        DoAfterRoate(K.get(), oldEntity, A, (p2 - A).Angle() - (p1 - A).Angle());
    }
    return true;
}

void TEditEntity::DragVertex(TEntity* entity, const TVec2& p)
{
    // DragSelectedVertex works on the selection, so the entity is selected for the length of the
    // wait and removed from it afterwards. The fields are set up as in the vertex branch of
    // GripTest, with p as the grabbed vertex.
    AddSelected(entity);
    FreeTrackCopies();
    FTrackEntity.reset(NewCopyEntity(entity));
    FTrackEntity->SetColor(FMouseTrackColor);
    FTrackCollectEntIndex = -1;
    FRefPoint = FixedPointOf(entity, p);
    FRefPointEx = p;
    WaitInput(CMD_EditVertex, 0, {});
    RemoveSelected(entity);
}

// ---------------------------------------------------------------- previews

void TEditEntity::DrawVertexTrack(const TVec2& refEx, const TVec2& p)
{
    // FTrackEntity only tells that a drag is running. The preview is copied afresh from the edited
    // entity at each call, so the displacement always counts from the original shape and does not
    // add up.
    if (!FTrackEntity)
        return;
    if (FTrackEntityDraw) {
        MarkGarbageFromCanvas(FTrackEntityDraw.get());
        GarbageCollect();
    }
    FTrackEntityDraw.reset(NewCopyEntity(EditedEntity()));
    switch (FTrackEntityDraw->TypeIDEx()) {
    case 1: case 3: case 4: case 5: case 8: case 13: case 19: case 20: case 21:
        FTrackEntityDraw->ExtendVertexTo(refEx, p);
        // An invalid shape is simply not drawn, so there is no preview while the pointer is at
        // such a place.
        if (FTrackEntityDraw->CheckValid())
            DrawPreview(FTrackEntityDraw.get());
        break;
    default: break;
    }
}

void TEditEntity::DrawMoveTrack(const TVec2& ref, const TVec2& p)
{
    TUniCanvas* c = UGForm()->CADCanvas();
    // A single note is previewed with a real copy, moved by the same function as the final edit,
    // so its tag area stays behind here too.
    if (FSelected.size() == 1 && IsNoteEntity(FSelectedOrder.front())) {
        std::unique_ptr<TEntity> moved(NewCopyEntity(FSelectedOrder.front()));
        MoveEntityCopy(moved.get(), p - ref);
        DrawPreview(moved.get());
        return;
    }
    c->SetDashStyle(TOpenGLLogicalCanvas::DashedStyle);
    c->DrawLine(ref.X, ref.Y, p.X, p.Y);
    // The shift is the whole way from ref, not the step since the last call.
    c->TranslateShadow(p - ref);
}

// ---------------------------------------------------------------- tracking

void TEditEntity::Track(const std::vector<TEntity*>& Entities, const TVec2& refPoint, const std::function<void()>& proc)
{
    // Shows the entities as a shadow on the canvas while proc runs, then restores the canvas
    // state. Without a form the preparation is skipped, but proc still runs.
    TUGForm* f = UGForm();
    TUniCanvas* c = f ? f->CADCanvas() : nullptr;
    bool savedLOD = false;
    if (c) {
        c->ClearShadow();
        savedLOD = c->IgnoreLOD();
        c->SetIgnoreLOD(true);
        for (TEntity* e : Entities) {
            // The order matters: each entity is drawn, its shadow is made, and only then is the
            // ordinary drawing marked as garbage to be collected in one go after the loop.
            DrawEntity(e);
            MakeShadow(e);
            MarkGarbageFromCanvas(e);
        }
        c->GarbageCollect();
    }
    FInEntityTracker = true;
    FTrackerRefPoint = refPoint;
    auto finish = [&] {
        FInEntityTracker = false;
        // The form is asked for again instead of using c, because it may have gone while proc was
        // running.
        if (TUGForm* g = UGForm()) {
            g->CADCanvas()->ClearShadow();
            g->CADCanvas()->SetIgnoreLOD(savedLOD);
        }
    };
    RunThenFinish(proc, finish);
}

bool TEditEntity::GetPointTrack(TEntity* Curror, const TVec2& base, TVec2& point, TCaptureModeSet Capture)
{
    if (!Curror)
        return GetPoint(point, Capture);
    return GetPointTrack(std::vector<TEntity*>{Curror}, base, point, Capture);
}

bool TEditEntity::GetPointTrack(const std::vector<TEntity*>& Curror, const TVec2& base, TVec2& point,
                                TCaptureModeSet Capture)
{
    if (Curror.empty())
        return GetPoint(point, Capture);
    bool r = false;
    // Track has run the lambda by the time it returns, so the references to r and point are valid
    // and r holds the outcome of GetPoint.
    Track(Curror, base, [&] { r = GetPoint(point, Capture); });
    return r;
}

void TEditEntity::Trace(const TDrawMouseTrackProc& drawTrackProc, const std::function<void()>& proc)
{
    Trace(drawTrackProc, TCADCursorClass(), proc);
}

void TEditEntity::Trace(const TCADCursorClass& CurClass, const std::function<void()>& proc)
{
    Trace(TDrawMouseTrackProc(), CurClass, proc);
}

void TEditEntity::Trace(const TDrawMouseTrackProc& drawTrackProc, const TCADCursorClass& CurClass,
                        const std::function<void()>& proc)
{
    // The cursor in use is remembered and restored at the end, so a trace started inside another
    // one gives the outer cursor back.
    TCADCursor* saved = FCurCursor;
    std::unique_ptr<TCADCursor> mark;
    FCurDrawMouseTrackProc = drawTrackProc;
    if (CurClass && UGForm()) {
        mark.reset(CurClass(UGForm()));
        FCurCursor = mark.get();
    }
    auto finish = [&] {
        FCurDrawMouseTrackProc = nullptr;
        // FCurCursor is put back before mark is destroyed, so it never points to a freed cursor.
        FCurCursor = saved;
        if (mark)
            ClearCursor();
        mark.reset();
    };
    RunThenFinish(proc, finish);
}

TEntity* TEditEntity::CreateMouseTrace(double minDist, bool useLine)
{
    // Builds an entity from the latest stretch of the mouse trace, or returns null for fewer than
    // two points. The caller owns the result.
    const int n = int(FMouseTrace.size());
    if (n < 2)
        return nullptr;
    int i = 0;
    double sum = 0;
    // Adds up lengths from the newest point backwards until minDist is reached. For x = 0, 4, 7, 9
    // on one line and minDist 5, the sums are 2 and 5, so i = 1 and the stretch runs from 4 to 9.
    // A shorter trace leaves i at 0 and is used whole.
    for (int k = n - 1; k > 0; --k) {
        sum += (FMouseTrace[k] - FMouseTrace[k - 1]).Length();
        if (sum >= minDist) {
            i = k - 1;
            break;
        }
    }
    if (useLine)
        return new TSegment(FMouseTrace[i], FMouseTrace[n - 1]);
    auto* line = new TPolyLine;
    // One segment for each pair of neighbours from i on; in the example above that makes two, 4 to
    // 7 and 7 to 9.
    for (int k = i; k < n - 1; ++k)
        line->AddEntity(new TSegment(FMouseTrace[k], FMouseTrace[k + 1]));
    return line;
}

// ---------------------------------------------------------------- edge offsets

void TEditEntity::OffsetSelectedEdge(int index, double oft, bool copy)
{
    AddUndo(QStringLiteral("拖动边"));
    FreeTrackCopies();
    GarbageCollect();
    // The same index and offset go to every selected entity, although GripTest enters edge mode
    // only with a single one selected.
    const std::vector<TEntity*> selection = FSelectedOrder;
    for (TEntity* S : selection) {
        TEntity* N = NewCopyEntity(S);
        N->SetStatus(esNormal);
        // Anything that is not a TPoly goes on unchanged.
        if (auto* poly = dynamic_cast<TPoly*>(N))
            poly->DoOffsetSeg(index, oft, 0.02);
        if (!N->CheckValid()) {
            delete N;
            ShowError(QStringLiteral("边拖动错误"));
            // One failed shape is reported and left as it was; the loop goes on with the next
            // entity.
            continue;
        }
        QString errmsg;
        if (copy) {
            AddNewCopyEntity(S, N, errmsg, TVec2());
        } else {
            UpdateEntity(S, N, errmsg);
            delete N;
        }
    }
    EndSelectionEdit();
}

void TEditEntity::DrawEdgeTrack(const TVec2& ref, const TVec2& refEx, double refValue, const TVec2& p)
{
    if (!FTrackEntity)
        return;
    if (FTrackEntityDraw) {
        MarkGarbageFromCanvas(FTrackEntityDraw.get());
        GarbageCollect();
    }
    const double d = Dot(refEx, p - ref);
    // Copied from the edited entity at each call, so d is applied to the original edge and not to
    // the last preview.
    FTrackEntityDraw.reset(NewCopyEntity(EditedEntity()));
    const int kind = FTrackEntityDraw->TypeIDEx();
    if (kind != 4 && kind != 5 && kind != 19)
        return;
    // The unchecked cast relies on the three kinds let through above being TPoly types. A kind
    // added to that test must derive from TPoly as well.
    static_cast<TPoly*>(FTrackEntityDraw.get())->DoOffsetSeg(int(std::lround(refValue)), -d, 0.02);
    if (FTrackEntityDraw->CheckValid())
        DrawPreview(FTrackEntityDraw.get());
}
