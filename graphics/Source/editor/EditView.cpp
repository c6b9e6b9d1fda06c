// View control, the full redraw and the page menu of the editor.
#include "EditEntity.h"

#include "LogUtils.h"
#include "UniCanvas.h"

#include <QApplication>
#include <QMenu>

#include <cmath>

// Redraws the drawing into the canvas, moves and measures the view, and builds and serves the page
// menu. A redraw request goes through a timer or straight to the full draw, which clears the
// canvas and fills it again from the figure list. The 2D view functions work with a centre and a
// visible size in drawing units, while the 3D pair converts camera points by the canvas origin.
// Menu items carry number tags, which connect their creation, enabling and dispatch.
void TEditEntity::Invalidate()
{
    if (TUGForm* f = UGForm())
        f->update();
}

void TEditEntity::DoViewRangeChanged()
{
    if (FOnViewRangeChanged)
        FOnViewRangeChanged(this);
}

void TEditEntity::FormView()
{
    if (!UGForm())
        return;
    // With the timer the canvas still holds the old drawing on return; without it the redraw is
    // finished by then.
    if (FEnableFormViewTimer && FShowTimer) {
        FShowTimer->SetEnabled(false);  // repeated requests make one redraw
        FShowTimer->SetEnabled(true);
    } else {
        DoDrawFigures();
    }
}

void TEditEntity::DoDrawFigures()
{
    TUGForm* f = UGForm();
    FDrawYields = 0;
    if (!f)
        return;
    TUniCanvas* c = f->CADCanvas();
    c->Clear();
    c->SetDashStyle(0xFFFF);
    if (TFigureManager* fm = FigureManager()) {
        const TEntityList figures = fm->Figures();  // the pumping below may change the list
        int drawn = 0;
        for (TEntity* e : figures) {
            if (!EntityVisible(e))
                continue;
            // An Exception from one entity is logged and the loop goes on, so one bad entity does
            // not cost the rest of the drawing.
            try {
                DrawEntity(e);
            } catch (const Exception& ex) {
                TLogUtils::Error(QString(), QStringLiteral("TEditEntity.DoDrawFigures"), ex.Message());
            }
            // Counts visible entities, failed ones included: 2500 of them give two pauses in which
            // the window can answer.
            if (++drawn % 1000 == 0) {
                ++FDrawYields;
                QCoreApplication::processEvents();
                // Checked before the canvas is touched again, because c belongs to the old form.
                if (UGForm() != f)
                    return;  // the view went away meanwhile
                Invalidate();
            }
        }
    }
    DoAfterDrawFigures();
    Invalidate();
}

void TEditEntity::ReDraw()
{
    FormView();
    ZoomAll();
}

TARect TEditEntity::GetViewRange()
{
    // The box starts inverted so that the first range replaces all four sides. If nothing is
    // visible it stays inverted, which callers have to test for.
    TARect r(1e100, 1e100, -1e100, -1e100);
    if (TFigureManager* fm = FigureManager())
        for (TEntity* e : fm->Figures()) {
            if (!EntityVisible(e))
                continue;
            const TARect b = e->Range();
            // An inverted range marks an entity without extent; merging it would pull the box to
            // meaningless values.
            if (b.X1() > b.X2() || b.Y1() > b.Y2())
                continue;
            r.X1() = std::min(r.X1(), b.X1());
            r.Y1() = std::min(r.Y1(), b.Y1());
            r.X2() = std::max(r.X2(), b.X2());
            r.Y2() = std::max(r.Y2(), b.Y2());
        }
    return r;
}

void TEditEntity::ZoomAll()
{
    TFigureManager* fm = FigureManager();
    TUGForm* f = UGForm();
    if (!fm || !f)
        return;
    TARect r = GetViewRange();
    // The inverted box of an empty drawing ends up here and gets a default area.
    if (r.X2() - r.X1() < 0.0001 || r.X1() > r.X2())
        r = TARect(0, 0, 150000, 100000);
    double d = std::hypot(r.X2() - r.X1(), r.Y2() - r.Y1());
    // The lens reaches well beyond the drawing: a diagonal of 2,000,000 gives 25,000,000, while
    // 50,000 gives 500,000 and is raised to the floor of 1,000,000.
    d *= d > 1e8 ? 15 : d > 1e6 ? 12.5 : 10;
    f->SetLens(std::max(1000000.0, d));
    TUniCanvas* c = f->CADCanvas();
    c->GenAABB();
    if (f->ShowMode() & ugsm3D) {
        f->ZoomAll3D();
    } else {
        // The canvas may have no bounds yet, for example while a redraw waits for the timer; the
        // range of the figures then stands in.
        if (c->IsNilAABB())
            c->SetAABB2D(r.X1(), r.Y1(), r.X2(), r.Y2());
        f->ZoomAll2D();
    }
    Invalidate();
    DoViewRangeChanged();
}

void TEditEntity::ZoomIn()
{
    if (TUGForm* f = UGForm())
        f->ZoomCameraCentral(120);
    DoViewRangeChanged();
}

void TEditEntity::ZoomOut()
{
    if (TUGForm* f = UGForm())
        f->ZoomCameraCentral(-120);
    DoViewRangeChanged();
}

void TEditEntity::DoMouseWheelEx(TShiftState, int WheelDelta, const QPoint&)
{
    if (!FEnabled)
        return;
    FMovable = false;
    DisableInput();
    TUGForm* f = UGForm();
    if (f && FInUGForm) {
        // The lens is fitted to the present scale before the zoom changes it.
        UpdateLens();
        f->CADCanvas()->GenAABB();
        f->ZoomCamera(WheelDelta);
        if (f->ShowMode() & ugsm2D) {
            ClearCursor();
            Invalidate();
        }
    }
    DoViewRangeChanged();
}

void TEditEntity::UpdateLens()
{
    TUGForm* f = UGForm();
    if (!f)
        return;
    const double diag = std::hypot(double(f->width()), double(f->height()));
    // A form of 3000 by 4000 pixels at 10 units per pixel has a diagonal of 50,000; 100 times that
    // is 5,000,000, so the floor of 1e7 applies.
    f->SetLens(std::max(1e7, 100 * f->ScreenLengthToWorld2D(diag)));
}

TViewPosition2D TEditEntity::GetCurViewPosition()
{
    TViewPosition2D v;
    TUGForm* f = UGForm();
    if (!f)
        return v;
    const TGLVec t = f->Camera()->TargetPosition();
    const TVec2& o = f->CADCanvas()->Origin();
    // The scene counts in thousands of drawing units from the canvas origin, and its Z is the
    // drawing's Y. A target X of 12.5 with origin 100,000 gives 112,500.
    v.OriginX = t.X * 1000 + o.X;
    v.OriginY = t.Z * 1000 + o.Y;
    v.ViewSize = f->ScreenLengthToWorld2D(f->height());
    v.ViewWidth = f->ScreenLengthToWorld2D(f->width());
    return v;
}

void TEditEntity::SetCurViewPosition(const TViewPosition2D& vpos)
{
    TUGForm* f = UGForm();
    if (!f)
        return;
    const double a = vpos.ViewSize / 2.2;
    // The box passed on is the view size divided by 1.1: for ViewSize 2200 on a form of 1600 by
    // 800, a is 1000 and b is 2000. The max keeps a form of zero height from dividing by zero.
    const double b = vpos.ViewSize * f->width() / std::max(f->height(), 1) / 1.1 / 2;
    f->ZoomView2D(vpos.OriginX - b, vpos.OriginY - a, vpos.OriginX + b, vpos.OriginY + a);
    UpdateLens();
}

void TEditEntity::SetViewCenter(double x, double y)
{
    // Reading the whole position first carries the present view size over to the new centre.
    TViewPosition2D v = GetCurViewPosition();
    v.OriginX = x;
    v.OriginY = y;
    SetCurViewPosition(v);
}

void TEditEntity::SetViewWindow(TARect rect, double rate, bool always, bool zoom)
{
    TUGForm* f = UGForm();
    if (!f)
        return;
    // rect is a copy, so putting its corners in order does not reach the caller.
    if (rect.X1() > rect.X2())
        std::swap(rect.X1(), rect.X2());
    if (rect.Y1() > rect.Y2())
        std::swap(rect.Y1(), rect.Y2());
    TViewPosition2D v = GetCurViewPosition();
    const double wx1 = v.OriginX - v.ViewWidth / 2, wx2 = v.OriginX + v.ViewWidth / 2;
    const double wy1 = v.OriginY - v.ViewSize / 2, wy2 = v.OriginY + v.ViewSize / 2;
    auto inside = [&](double x, double y) { return x >= wx1 && x <= wx2 && y >= wy1 && y <= wy2; };
    // For upright rectangles two opposite corners inside mean the whole is inside, and the view
    // need not jump.
    if (!always && inside(rect.X1(), rect.Y1()) && inside(rect.X2(), rect.Y2()))
        return;
    v.OriginX = (rect.X1() + rect.X2()) / 2;
    v.OriginY = (rect.Y1() + rect.Y2()) / 2;
    if (zoom) {
        const double w = rect.X2() - rect.X1(), h = rect.Y2() - rect.Y1();
        const double cw = std::max(f->width(), 1), ch = std::max(f->height(), 1);
        // k compares the shapes of rectangle and form; above 1 the width decides. For 4000 by 1000
        // on a form of 1000 by 500 pixels, k is 2 and the size becomes rate * 2000, just wide
        // enough for 4000 at rate 1. Zero height gives k = 0, and the minimum size applies.
        const double k = h > 0 ? (w / cw) / (h / ch) : 0;
        v.ViewSize = std::max(rate * (k > 1 ? h * k : h), MinViewSize());
    }
    SetCurViewPosition(v);
}

double TEditEntity::MinViewSize()
{
    TUGForm* f = UGForm();
    // Limits zooming in to 3 units per pixel of height: 400 pixels give 1200 units.
    return f ? 3.0 * std::max(f->height(), 1) : 0;
}

TViewPosition TEditEntity::GetViewPosition()
{
    TViewPosition v;
    if (TUGForm* f = UGForm()) {
        const TGLCamera* c = f->Camera();
        auto conv = [](const TGLVec& g) { return TVec3{g.X, g.Y, g.Z}; };
        // points in the drawing's own place, whatever the scene's origin
        const TVec2 o = f->CADCanvas()->Origin() * 0.001;
        auto place = [&](const TGLVec& g) { return TVec3{g.X + o.X, g.Y, g.Z + o.Y}; };
        // Directions do not depend on where the origin lies, so only the two points below are
        // shifted by it.
        v.Direction = conv(c->Direction);
        v.Up = conv(c->Up);
        v.Position = place(c->Position);
        v.TagPos = place(c->TargetPosition());
    }
    return v;
}

void TEditEntity::SetViewPosition(const TViewPosition& v)
{
    TUGForm* f = UGForm();
    if (!f)
        return;
    auto conv = [](const TVec3& g) { return TGLVec{g.X, g.Y, g.Z}; };
    const TVec2 o = f->CADCanvas()->Origin() * 0.001;
    // Undoes the shift of GetViewPosition, so a stored view fits even if the origin has changed
    // since: a stored X of 112.5 with origin 100,000 becomes 12.5 in the scene.
    auto place = [&](const TVec3& g) { return TGLVec{g.X - o.X, g.Y, g.Z - o.Y}; };
    f->Camera()->Direction = conv(v.Direction);
    f->Camera()->Up = conv(v.Up);
    f->Camera()->Position = place(v.Position);
    if (f->CameraCube())
        f->CameraCube()->Position = place(v.TagPos);
    Invalidate();
    DoViewRangeChanged();
}

void TEditEntity::SetAlphaColor(int alpha, bool refresh)
{
    if (alpha == _ColorTransValue)
        return;
    if (refresh && UGForm()) {
        // alpha is a percentage of transparency: 30 gives the factor 0.7.
        UGForm()->CADCanvas()->SetColorFactor(float(1 - alpha / 100.0));
        Invalidate();
    }
    _ColorTransValue = alpha;
}

// ---------------------------------------------------------------- page menu

QMenu* TEditEntity::CreatePopMenu(QObject*)
{
    // The menu has no parent, so whoever receives it has to delete it; the actions are its
    // children and go with it.
    auto* menu = new QMenu;
    const struct {
        int tag;
        const char16_t* caption;
    } items[] = {{10001, u"撤消(&U)"},   {10002, u"重做(&R)"},      {10003, u"-"},         {10018, u"标记"},
                 {10019, u"校正"},       {10020, u"锁定-解锁"},     {10008, u"-"},         {10004, u"剪切(&T)"},
                 {10005, u"复制(&C)"},   {10016, u"基点复制(&J)"}, {10006, u"粘贴(&P)"},  {10007, u"删除(&D)"},
                 {10017, u"-"},          {10009, u"全部选定(&A)"}, {10003, u"-"},         {10015, u"属性(&P)"},
                 {10008, u"-"},          {10018, u"交换标记"}};
    // Tags repeat (separators, the two marking items): each item is made anew.
    auto add = [&](int tag, const QString& caption, bool visible) {
        auto* item = new QAction(menu);
        menu->addAction(item);
        item->setText(caption);
        // The caption "-" makes a separator, not the tag.
        item->setSeparator(caption == QLatin1String("-"));
        item->setData(tag);
        item->setVisible(visible);
        BindMenuItem(item);
    };
    for (const auto& it : items)
        add(it.tag, QString::fromUtf16(it.caption), true);
    // These five items stay hidden and without caption; MenuPopup has no case for them and leaves
    // them so.
    for (int tag = 10010; tag <= 10014; ++tag)
        add(tag, QString(), false);
    return menu;
}

namespace {
// A null action or one without data gives 0, which matches no case in the switches below.
int TagOfAction(const QAction* a) { return a ? a->data().toInt() : 0; }
} // namespace

void TEditEntity::MenuPopup(QMenu* Menu)
{
    if (!Menu)
        return;
    const bool sel = !FSelected.empty();
    TEntity* first = FirstSelect();
    // Only the first selected entity is asked for a RefObject, and its answer decides for the
    // whole selection.
    const bool owned = sel && first && first->RefObject();
    TFigureManager* fm = FigureManager();
    for (QAction* a : Menu->actions()) {
        switch (TagOfAction(a)) {
        case 10001:
            a->setText(QStringLiteral("撤消[&U] ") + UndoMessage());
            a->setEnabled(CanUndo());
            break;
        case 10002:
            a->setText(QStringLiteral("重做[&R] ") + RedoMessage());
            a->setEnabled(CanRedo());
            break;
        case 10004:
        case 10005:
        case 10016:
        case 10007:
        case 10015: a->setEnabled(sel); break;
        case 10006: a->setEnabled(CanPaste()); break;
        case 10009: a->setEnabled(fm && fm->FigureCount() > 0); break;
        case 10018:
        case 10019:
        case 10020:
            if (!a->isSeparator())
                a->setEnabled(owned);
            break;
        default: break;
        }
    }
}

void TEditEntity::PopMenuClick(QAction* Item)
{
    SetChanged(true);
    switch (TagOfAction(Item)) {
    case 10001: Undo(); break;
    case 10002: ReDo(); break;
    case 10004: CutClick(); break;
    case 10005: CopyClick(); break;
    case 10006: PasteClick(); break;
    case 10007:
        DelSelectClick();
        FormView();
        break;
    case 10009: SelectAll(); break;
    case 10015: DefParaClick(); break;
    case 10016: CopyPointClick(); break;
    case 10018: MarkClick(); break;
    case 10019: CorrectClick(); break;
    case 10020: LockClick(); break;
    default: break;
    }
}

bool TEditEntity::BtnEnabled(uint8_t btn)
{
    // These buttons act on the selection and also need the keyboard focus in the view, so they are
    // off while another widget has it.
    if (btn == 0 || btn == 1 || btn == 4 || btn == 9)
        return !FSelected.empty() && UGForm() && UGForm()->hasFocus();
    return TBaseTable::BtnEnabled(btn);
}
