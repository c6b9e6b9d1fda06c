// Selection, picking, hover lighting, grips and the highlight set of the editor.
#include "EditEntity.h"

#include "EntityCollection.h"
#include "Poly.h"
#include "UniCanvas.h"

namespace {
// Turns clicks, window drags and commands into a selection and keeps its grips, hover and
// highlight marks on the canvas. A click gathers candidates around the point, chooses one, and
// either tests its grips or remembers it until the mouse button goes up, where the length of the
// hold decides between selecting, deselecting and moving. The selection lives in two containers
// that have to change together: FSelected answers membership and FSelectedOrder keeps the order of
// picking.
constexpr size_t PickCut = 80;
// All grip points are drawn under this one canvas id, so deleting the id removes them together.
constexpr int GripGroup = -9996;
// A selection of 100 entities still shows grips, one of 101 shows none.
constexpr size_t GripLimit = 100;

bool IsPolygon(TEntity* e) { return dynamic_cast<TPoly*>(e) != nullptr; }
} // namespace

// Without a form there is no scale, and the pixel count itself serves as the world length.
double TEditEntity::LookSizeWorld(int pixels) const
{
    return UGForm() ? UGForm()->ScreenLengthToWorld2D(pixels) : double(pixels);
}

void TEditEntity::PickCandidates(const TVec2& p, double LS, TEntityList& list)
{
    list.clear();
    TFigureManager* fm = FigureManager();
    if (!fm)
        return;
    fm->FindEntityWithBlock(p, LS, list, [this](TEntity* e) { return EnableSelect(e); });
    // The cut comes before the exact distance test and so bounds its cost to 80 entities.
    if (list.size() > PickCut)
        list.resize(PickCut);
    // Twice the look size is also the limit from which NearestEntity starts, so both steps agree
    // on what is near enough.
    std::erase_if(list, [&](TEntity* e) { return !e->InDot(p, 2 * LS); });
}

TEntity* TEditEntity::ChoosePickEntity(TEntityList& list, const TVec2& p, double tol)
{
    return NearestEntity(list, p, tol);
}

// Runs up to four passes and takes the first hit: selected non-polygons, selected polygons, then
// the other non-polygons and the other polygons. An earlier pass wins even over a nearer entity of
// a later one: with tol 5, a line at distance 9 beats a polygon at distance 0 in the same group.
// This lets outlines be picked on top of filled areas.
TEntity* TEditEntity::NearestEntity(TEntityList& list, const TVec2& p, double tol)
{
    TEntityList selected, others;
    for (TEntity* e : list)
        (IsInSelected(e) ? selected : others).push_back(e);
    auto pass = [&](TEntityList src, bool polygons) -> TEntity* {
        if (src.size() > PickCut)
            src.resize(PickCut);
        TEntity* best = nullptr;
        double bestD = 2 * tol;
        for (TEntity* e : src) {
            if (IsPolygon(e) != polygons)
                continue;
            const double d = e->DistenTo(p);
            // The comparison is strict: a distance of exactly 2 * tol is no hit, and of two equal
            // distances the earlier entity stays.
            if (d < bestD) {
                bestD = d;
                best = e;
            }
        }
        return best;
    };
    if (TEntity* e = pass(selected, false))
        return e;
    if (TEntity* e = pass(selected, true))
        return e;
    if (TEntity* e = pass(others, false))
        return e;
    return pass(others, true);
}

TEntity* TEditEntity::FindEntity(const TVec2& p)
{
    TFigureManager* fm = FigureManager();
    if (!fm)
        return nullptr;
    const double LS = LookSizeWorld(FSelectLookSize);
    // Something has to be found at the plain look size first; only then does the wider search by
    // PickCandidates choose among the neighbours.
    if (!fm->FindEntityWithBlock(p, LS, [this](TEntity* e) { return EnableSelect(e); }))
        return nullptr;
    TEntityList list;
    PickCandidates(p, LS, list);
    return ChoosePickEntity(list, p, LS);
}

void TEditEntity::IdleClick(TShiftState Shift, const TVec2& p)
{
    TFigureManager* fm = FigureManager();
    if (!fm)
        return;
    const double LS = LookSizeWorld(FSelectLookSize);
    if (!fm->FindEntityWithBlock(p, LS, [this](TEntity* e) { return EnableSelect(e); })) {
        // A click on empty ground starts a window, and WindowSelect later takes this point as its
        // first corner.
        FRefPoint = p;
        SetCommandMode(CMD_Select);
        return;
    }
    TEntityList list;
    PickCandidates(p, LS, list);
    TEntity* entity = ChoosePickEntity(list, p, LS);
    if (!entity)
        return;
    bool handled = false;
    // DoClickEntity may claim the click for itself; selection and grips are then left alone, but
    // DoAfterClickEntity below still runs.
    DoClickEntity(entity, handled);
    if (handled) {
        ClearHighLight();
    } else if (IsInSelected(entity) && entity->InDot(p, LS)) {
        GripTest(entity, p);
    } else {
        // In this mode a plain click replaces the selection. Clearing it before the entity is
        // remembered makes the mouse-up see it as unselected and add it. With Shift or Ctrl the
        // others stay.
        if (FCADSelectMode && !(Shift & (ssShift | ssCtrl)))
            UnSelectAll();
        FMouseDownEntity = entity;
        SetCommandMode(CMD_Done);
        FRefPoint = p;
    }
    DoAfterClickEntity(entity, Shift);
}

void TEditEntity::StartMoveFromHold(TEntity*)
{
    SetCommandMode(CMD_Move);
    // The whole selection moves, not just the entity held, so each member gets its shadow.
    for (TEntity* e : FSelectedOrder)
        MakeShadow(e);
    SetCommandMode(CMD_Move);  // the cursor follows the count
}

void TEditEntity::DoMouseUp2D(QObject*, TMouseButton, TShiftState Shift, const TVec2& p)
{
    const uint32_t t = Clock().TickCount();
    // Unsigned subtraction stays right when the tick counter wraps: a press at 0xFFFFFFFB and a
    // release at 5 give 10.
    const uint32_t held = t - FMouseDownTime;
    if (FCurrentCmdMode == CMD_Done && FMouseDownEntity) {
        TEntity* entity = FMouseDownEntity;
        if (IsInSelected(entity)) {
            // With FSpaceTime at 200, holding a selected entity for 800 ticks starts a move, while
            // 150 or 6000 ticks deselect it.
            if (FSpaceTime < held && held < 5000 && EnableMove(entity)) {
                StartMoveFromHold(entity);
            } else {
                RemoveSelected(entity);
                DrawEditPoints();
                Invalidate();
            }
        } else {
            AddSelected(entity);
            DrawEditPoints();
            Invalidate();
            SelectChanged();
            AfterSelect();
        }
    } else if (FCurrentCmdMode == CMD_Select && held > FSpaceTime) {
        // A shorter press leaves CMD_Select and the first corner as they are.
        WindowSelect(p, Shift);
    }
    // Cleared on every release, so that a later one cannot act on an entity from an earlier click.
    FMouseDownEntity = nullptr;
}

void TEditEntity::WindowSelect(const TVec2& q, TShiftState Shift)
{
    TFigureManager* fm = FigureManager();
    if (!fm)
        return;
    if (FCADSelectMode && !(Shift & (ssShift | ssCtrl)))
        UnSelectAll();
    const TARect r = TARect::Create(FRefPoint, q);
    TEntityList list;
    fm->QueryEntityWithBlock(r, list, [this](TEntity* e) { return EnableSelect(e); });
    // Dragging to the right takes only entities wholly inside the window; dragging to the left, or
    // straight up or down, also takes those partly inside.
    const bool inside = q.X > FRefPoint.X;
    for (TEntity* e : list)
        if (inside ? e->InBox(r) : e->PartInBox(r))
            AddSelected(e);
    ClearRubberBand();
    DrawEditPoints();
    SetCommandMode(CMD_Done);
    // Sent once after the loop, so listeners see the finished selection and not each step.
    SelectChanged();
    AfterSelect();
    Invalidate();
}

void TEditEntity::ShowSelected(TEntity* entity)
{
    TUGForm* f = UGForm();
    if (!f)
        return;
    ApplyToDrawIds(entity, [f](int32_t id) { f->CADCanvas()->Select(id); });
}

void TEditEntity::AddSelected(TEntity* entity)
{
    if (!entity)
        return;
    // The test keeps FSelectedOrder free of duplicates; a second entry would count twice towards
    // the grip limit.
    if (!IsInSelected(entity)) {
        FSelected[entity] = true;
        FSelectedOrder.push_back(entity);
        ShowSelected(entity);
        entity->SetSelected(true);
    }
    if (!FInWaitSelect) {
        if (!FSelected.empty())
            NotifyHelp(QStringLiteral("请在选中构件位置按下鼠标左键拖动,ESC取消选择:"));
        else
            ResetHelp();
    }
}

void TEditEntity::RemoveSelected(TEntity* entity)
{
    // UnSelect takes no id and clears the marks of the whole selection, so those of the remaining
    // entities are set again at the end.
    if (TUGForm* f = UGForm())
        f->CADCanvas()->UnSelect();
    entity->SetStatus(esNormal);
    entity->SetSelected(false);
    if (FSelected.erase(entity))
        std::erase(FSelectedOrder, entity);
    for (TEntity* e : FSelectedOrder)
        ShowSelected(e);
}

void TEditEntity::TogSelectEntity(TEntity* entity)
{
    bool handled = false;
    DoClickEntity(entity, handled);
    if (handled)
        return;
    if (IsInSelected(entity))
        RemoveSelected(entity);
    else
        AddSelected(entity);
    SelectChanged();
    Invalidate();
}

// Adds to the present selection without clearing it first. The result tells whether anything is
// selected afterwards, not whether something was added.
bool TEditEntity::SelectAll()
{
    TFigureManager* fm = FigureManager();
    if (!fm)
        return false;
    if (TUGForm* f = UGForm())
        f->CADCanvas()->ClearMouse();
    ClearRubberBand();
    for (TEntity* e : fm->Figures())
        if (EnableSelect(e))
            AddSelected(e);
    DrawEditPoints();
    SelectChanged();
    Invalidate();
    AfterSelect();
    return !FSelected.empty();
}

bool TEditEntity::UnSelectAll()
{
    // Read before the containers are emptied, because the help text is reset only if something had
    // been selected.
    const bool had = !FSelected.empty();
    if (TUGForm* f = UGForm())
        f->CADCanvas()->ClearShadow();
    // The data-status bit 0 of the entities stays as it is.
    for (TEntity* e : FSelectedOrder)
        e->SetStatus(esNormal);
    FSelected.clear();
    FSelectedOrder.clear();
    if (TUGForm* f = UGForm()) {
        f->CADCanvas()->UnSelect();
        DrawEditPoints();
        SelectChanged();
        Invalidate();
    }
    AfterSelect();
    if (had)
        ResetHelp();
    return true;
}

TEntity* TEditEntity::FirstSelect() { return FSelectedOrder.empty() ? nullptr : FSelectedOrder.front(); }

std::vector<TEntity*> TEditEntity::Selected() const { return FSelectedOrder; }

std::vector<TEntity*> TEditEntity::HighLighted() const
{
    std::vector<TEntity*> r;
    for (const auto& [e, v] : FHighLight)
        r.push_back(e);
    return r;
}

void TEditEntity::DrawEditPoints()
{
    TUGForm* f = UGForm();
    if (!f)
        return;
    TUniCanvas* c = f->CADCanvas();
    // Old grips go before the size test, so an empty or too large selection ends up with none.
    c->Delete(GripGroup);
    if (FSelectedOrder.empty() || FSelectedOrder.size() > GripLimit)
        return;
    // The drawing state belongs to the shared canvas. Left unrestored, whatever is drawn next
    // would join the grip group and vanish with the next deletion of the grips.
    const int savedId = c->CurrentID();
    const TByteColor savedColor = c->CurrentColor();
    const uint8_t savedWidth = c->PointWidth();
    const bool savedLOD = c->IgnoreLOD();
    c->SetCurrent(GripGroup);
    c->SetCurrentColor(FEditPointColor);
    c->SetPointWidth(uint8_t(FEditPointWidth));
    c->SetZBias(-0.1);
    c->SetIgnoreLOD(true);
    for (TEntity* e : FSelectedOrder) {
        TPoint2DArray pts;
        GetEntityPoints(e, pts);
        for (const TVec2& p : pts)
            c->DrawPoint(p.X, p.Y);
    }
    c->RestoreZBias();
    c->SetIgnoreLOD(savedLOD);
    c->SetPointWidth(savedWidth);
    c->SetCurrentColor(savedColor);
    c->SetCurrent(savedId);
}

void TEditEntity::MouseOver(const TVec2& p, TEntity* entity)
{
    if (entity)
        MouseOverEntity(entity);
    UpdateHoverCursor(p, entity);
}

void TEditEntity::MouseOverEntity(TEntity* entity)
{
    // A selected entity keeps its selection look and gets no hover light.
    if (!entity || IsInSelected(entity))
        return;
    TUGForm* f = UGForm();
    if (!f)
        return;
    const int k = entity->TypeIDEx();
    const TMouseOverEntitys m = FMouseOverEntitys;
    // moeAll lights every type; otherwise each bit admits just its own type ids. With only
    // moeBlock set, k = 12 is lit and k = 2 is not.
    const bool lit = (m & MouseOverBit(moeAll)) ||
                     ((m & MouseOverBit(moeLine)) && (k == 1 || k == 3 || k == 4 || k == 5 || k == 13 || k == 21)) ||
                     ((m & MouseOverBit(moeBlock)) && k == 12) || ((m & MouseOverBit(moeHacth)) && k == 18) ||
                     ((m & MouseOverBit(moeText)) && (k == 7 || k == 8)) || ((m & MouseOverBit(moeCircle)) && k == 2);
    if (lit)
        ApplyToDrawIds(entity, [f](int32_t id) { f->CADCanvas()->OnMouse(id); });
}

void TEditEntity::AddHighLight(TEntity* entity)
{
    if (!entity || FHighLight.count(entity))
        return;
    FHighLight[entity] = true;
    if (TUGForm* f = UGForm())
        ApplyToDrawIds(entity, [f](int32_t id) { f->CADCanvas()->MakeHighlight(id); });
}

void TEditEntity::ClearHighLight()
{
    FHighLight.clear();
    if (TUGForm* f = UGForm())
        f->CADCanvas()->ClearHighlight();
}

void TEditEntity::DoMouseDown3D(QObject*, TMouseButton Button, TShiftState, const TVec3& p)
{
    if (Button != mbLeft)
        return;
    TUGForm* f = UGForm();
    if (!f)
        return;
    int id = 0;
    if (f->CADCanvas()->SelectMesh(p, id)) {
        UnSelectAll();
        f->CADCanvas()->UnSelect();
        // Only the mesh that was hit is marked, whereas AddSelected would go through ShowSelected
        // and the draw ids of the whole entity. The containers are therefore filled by hand below.
        f->CADCanvas()->Select(id);
        if (TEntity* e = FindByDrawID(id)) {
            if (!IsInSelected(e)) {
                FSelected[e] = true;
                FSelectedOrder.push_back(e);
                e->SetSelected(true);
            }
        }
        SelectChanged();
        AfterSelect();
    }
    Invalidate();
}

void TEditEntity::DelSelectClick()
{
    // The step has to be open before the first deletion, since records go into the newest step.
    AddUndo(QStringLiteral("删除"));
    // A copy is walked because DeleteEntity may change FSelectedOrder.
    const std::vector<TEntity*> victims = FSelectedOrder;
    for (TEntity* e : victims)
        DeleteEntity(e);
    FSelected.clear();
    FSelectedOrder.clear();
    ClearHighLight();
    if (TUGForm* f = UGForm())
        f->CADCanvas()->UnSelect();
    GarbageCollect();
    DrawEditPoints();
    SelectChanged();
    Invalidate();
    AfterSelect();
    ResetHelp();
}

bool TEditEntity::Delete()
{
    // Stopping here keeps an empty selection from opening an undo step and dropping the redo list.
    if (FSelected.empty())
        return false;
    DelSelectClick();
    return true;
}
