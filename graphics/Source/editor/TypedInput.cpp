// Typed input and rubber bands: the two labelled boxes of the view that show
// the coordinates, length or angle under the mouse and take typed values, and
// the live drawings from the reference point to the mouse.
#include "EditEntity.h"

#include "OpenGLLogicalCanvas.h"
#include "UniCanvas.h"

#include <QLineEdit>

#include <cmath>

namespace {

// DrawMouseTrack erases and refills the group with this number on each call in 2D, so other
// drawings must stay out of it.
constexpr int RubberGroup = -9998;
constexpr int RubberLayer = -990;
constexpr uint16_t Solid = TOpenGLLogicalCanvas::SolidStyle;
constexpr uint16_t Dashed = TOpenGLLogicalCanvas::DashedStyle;

bool Has(TCaptureModeSet s, TCaptureMode m) { return (s & CaptureBit(m)) != 0; }
double Dot2(const TVec2& a, const TVec2& b) { return a.X * b.X + a.Y * b.Y; }

// A fixed-decimal rendering with trailing zeros and a trailing point cut.
QString Trimmed(double v, int decimals)
{
    QString s = QString::number(v, 'f', decimals);
    // Zeros are cut only behind a decimal point. Without this test 100 with no decimals would
    // shrink to 1.
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    // A small negative value such as -0.04 with one decimal comes out as -0.0, is cut to -0 and is
    // shown as 0.
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}
// std::round takes halves away from zero, so 2.5 shows as 3 and -2.5 as -3.
QString D0(double v) { return Trimmed(std::round(v), 0); }
QString D1(double v) { return Trimmed(v, 1); }

// Direction of v in degrees, brought into (-180, 180].
double HalfTurnAngle(const TVec2& v)
{
    // atan2 returns -180 degrees for a negative X with a negative zero Y; the second loop turns
    // that into 180. A zero vector gives 0.
    double a = std::atan2(v.Y, v.X) * 180 / M_PI;
    while (a > 180)
        a -= 360;
    while (a <= -180)
        a += 360;
    return a;
}

// Meant for the difference of two directions: 170 - (-170) = 340 becomes -20, the short way round.
double NormHalfTurn(double a)
{
    while (a > 180)
        a -= 360;
    while (a <= -180)
        a += 360;
    return a;
}

} // namespace

// The Windows virtual-key code of a Qt key (with Qt::KeypadModifier for the
// keypad); 0 for keys the boxes do not tell apart.
int VirtualKeyOfQtKey(int key)
{
    // The modifier travels in the same int as the key, so it has to be read before the mask below
    // removes it.
    const bool keypad = key & Qt::KeypadModifier;
    key &= ~int(Qt::KeyboardModifierMask);
    // The keypad table comes first because its operators have codes of their own: the keypad
    // asterisk is 106, the one on the main keyboard is 56, the code of digit 8. Keypad keys not
    // listed here, such as the arrows, fall through to the main table.
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return 96 + (key - Qt::Key_0);
        switch (key) {
        case Qt::Key_Asterisk: return 106;
        case Qt::Key_Plus: return 107;
        case Qt::Key_Comma: return 108;
        case Qt::Key_Minus: return 109;
        case Qt::Key_Period: return 110;
        case Qt::Key_Slash: return 111;
        case Qt::Key_Enter:
        case Qt::Key_Return: return 13;
        default: break;
        }
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return 48 + (key - Qt::Key_0);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 65 + (key - Qt::Key_A);
    switch (key) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    // the digit keys with Shift
    case Qt::Key_ParenRight: return 48;
    // The pairs follow the US layout, where Shift+1 types the exclamation mark; the code returned
    // is that of the digit key, here 49.
    case Qt::Key_Exclam: return 49;
    case Qt::Key_At: return 50;
    case Qt::Key_NumberSign: return 51;
    case Qt::Key_Dollar: return 52;
    case Qt::Key_Percent: return 53;
    case Qt::Key_AsciiCircum: return 54;
    case Qt::Key_Ampersand: return 55;
    case Qt::Key_Asterisk: return 56;
    case Qt::Key_ParenLeft: return 57;
    // punctuation of the main keyboard, with and without Shift
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return 186;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return 187;
    case Qt::Key_Comma:
    case Qt::Key_Less: return 188;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return 189;
    case Qt::Key_Period:
    case Qt::Key_Greater: return 190;
    case Qt::Key_Slash:
    case Qt::Key_Question: return 191;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return 192;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return 219;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return 220;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return 221;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return 222;
    default: return 0;
    }
}

// ---------------------------------------------------------------- boxes

void TEditEntity::PlaceInputBox(TLabeledEdit* box, const QPoint& p, const QString& caption, bool first)
{
    TUGForm* f = UGForm();
    // Without cmInput in the capture mode the boxes are neither shown nor filled;
    // SetInputBoxValue, SetInputBoxExValue and ShowInputFeedback make the same test.
    if (!f || !box || !Has(GetCaptureMode(), cmInput))
        return;
    box->LabelCaption = caption;
    // The label sits to the left of the box, so its width is added to x. It is measured after the
    // caption is set, to belong to the new text.
    const int lw = box->LabelBounds().width();
    int x = p.x() + lw + 10;
    int y = p.y() + 10;
    box->show();
    // The first box takes the focus, so typing starts there and Tab leads on to the second.
    if (first)
        box->setFocus();
    const int lw1 = f->InputBox->LabelBounds().width();
    const QPoint m = FMouseScreenPos;
    // Keeps the box from covering the mouse, with a margin of 5. With both labels 30 wide, a box
    // 20 high, p at (90, 90) and the mouse at (100, 100), x is 130 and y is 100; 135 >= 130 and
    // 105 >= 100 hold, so the box drops to y = 130.
    if (m.x() + lw1 + 5 >= x && x + box->width() + 5 >= m.x() && m.y() + 5 >= y && y + box->height() + 5 >= m.y())
        y += box->height() + 10;
    // The boxes are children of the view: its right and bottom edges are its width and height.
    if (x < 0)
        x = 10;
    else if (x > f->width()) {
        // The first box leaves room for the second one and its label. In a view 800 wide with
        // boxes of 80 and labels of 30, the first goes to 560 and the second to 680, so they stand
        // side by side.
        const int lw2 = f->InputBoxEx->LabelBounds().width();
        x = first ? f->width() - (f->InputBox->width() + lw1 + f->InputBoxEx->width() + lw2 + 20)
                  : f->width() - (f->InputBoxEx->width() + lw2 + 10);
    }
    if (y < 0)
        y = 10;
    else if (y > f->height())
        y = f->height() - box->height() - 10;
    box->move(x, y);
    f->update();
}

void TEditEntity::EnableInputBox(const QPoint& p, const QString& caption)
{
    if (TUGForm* f = UGForm())
        PlaceInputBox(f->InputBox, p, caption, true);
}

void TEditEntity::EnableInputBoxEx(const QPoint& p, const QString& caption)
{
    if (TUGForm* f = UGForm())
        PlaceInputBox(f->InputBoxEx, p, caption, false);
}

void TEditEntity::SetInputBoxValue(const QString& str)
{
    TUGForm* f = UGForm();
    if (!f || !f->InputBox || !Has(GetCaptureMode(), cmInput))
        return;
    // The text goes in before the handler is called, so the handler finds the new value in the
    // box.
    f->InputBox->setText(str);
    f->InputBoxEnter(f->InputBox);
}

void TEditEntity::SetInputBoxExValue(const QString& str)
{
    TUGForm* f = UGForm();
    if (!f || !f->InputBoxEx || !Has(GetCaptureMode(), cmInput))
        return;
    f->InputBoxEx->setText(str);
    f->InputBoxExit(f->InputBoxEx);
}

namespace {
double EvalBox(TEditEntity* page, QLineEdit* box)
{
    if (!box)
        return 0;
    try {
        return page->GetExpValue(box->text()).ToDouble();
    } catch (const std::exception&) {
        // Text that raises an exception during evaluation counts as 0. Callers cannot tell this
        // from a typed 0, so Enter then carries on with 0.
        return 0;
    }
}
} // namespace

double TEditEntity::InputBoxValue() { return EvalBox(this, UGForm() ? UGForm()->InputBox : nullptr); }

double TEditEntity::InputBoxExValue() { return EvalBox(this, UGForm() ? UGForm()->InputBoxEx : nullptr); }

// ---------------------------------------------------------------- mouse feedback

void TEditEntity::InputMouseMove(const TVec2& p)
{
    TCapturePoint cp;
    bool found = false;
    // A first point is searched for freely, while the commands that already have a reference point
    // search relative to FRefPoint. In other modes nothing is captured and the raw mouse position
    // is used.
    switch (FCurrentCmdMode) {
    case CMD_GetPoint:
    case CMD_EditEdge: found = ComputeFirstPoint(p, cp); break;
    case CMD_GetLine:
    case CMD_GetRect:
    case CMD_GetDist:
    case CMD_GetAngle:
    case CMD_EditVertex:
    case CMD_Move: found = ComputeNextPoint(FRefPoint, p, cp); break;
    default: break;
    }
    // The captured point replaces the mouse position for both the rubber band and the boxes, so
    // the numbers shown belong to the line drawn.
    TVec2 cur = p;
    if (found) {
        ShowCaptureCursor(cp);
        cur = cp.Dot;
        DrawMouseTrack(cur);
        NotifyMousePos(cur);
    } else {
        DrawMouseTrack(p);
        ClearCursor();
    }
    ShowInputFeedback(cur);
}

void TEditEntity::ShowInputFeedback(const TVec2& cur)
{
    TUGForm* f = UGForm();
    if (!f || !f->InputBox || !f->InputBoxEx || !Has(GetCaptureMode(), cmInput))
        return;
    auto screen = [f](const TVec2& w) {
        int x = 0, y = 0;
        f->WorldToScreen2D(w.X, w.Y, x, y);
        return QPoint(x, y);
    };
    const QPoint mouse = FMouseScreenPos;
    // The commands below that have a reference point show this offset, its length or its
    // direction; CMD_GetPoint shows cur itself.
    const TVec2 d = cur - FRefPoint;
    const double L = d.Length();
    switch (FCurrentCmdMode) {
    case CMD_GetPoint: {
        EnableInputBox(mouse, QStringLiteral("X"));
        // The second caption is set ahead of EnableInputBoxEx because the width of its label goes
        // into the offset computed on the next line.
        f->InputBoxEx->LabelCaption = QStringLiteral("Y");
        EnableInputBoxEx(mouse + QPoint(f->InputBox->width() + f->InputBoxEx->LabelBounds().width() + 20, 0),
                         QStringLiteral("Y"));
        SetInputBoxValue(D0(cur.X));
        SetInputBoxExValue(D0(cur.Y));
        break;
    }
    case CMD_GetLine:
    case CMD_GetRect: {
        // The distance box goes to the middle of the line and the angle box to the middle of the
        // arc drawn by DrawLineTrack. From (0, 0) to (0, 100) the angle is 90 and the length 100,
        // which puts them at (0, 50) and, at 45 degrees, near (70.7, 70.7).
        const double a = HalfTurnAngle(d);
        f->InputBox->LabelCaption = QStringLiteral("距离");
        const int lw1 = f->InputBox->LabelBounds().width();
        EnableInputBox(screen((FRefPoint + cur) * 0.5) - QPoint(lw1, 0), QStringLiteral("距离"));
        const double h = a / 2 * M_PI / 180;
        EnableInputBoxEx(screen(FRefPoint + TVec2(std::cos(h), std::sin(h)) * L) - QPoint(lw1, 0),
                         QStringLiteral("角度"));
        // On a short line both anchors fall nearly together. The check needs the final geometry,
        // so it has to follow both Enable calls; an overlap of one pixel is let through.
        const QRect r1 = f->InputBox->geometry(), r2 = f->InputBoxEx->geometry();
        const QRect over = r1.intersected(r2);
        if (over.width() > 1 && over.height() > 1)
            f->InputBoxEx->move(r1.x() + f->InputBoxEx->width() + f->InputBoxEx->LabelBounds().width() + 10,
                                f->InputBoxEx->y());
        SetInputBoxValue(D0(L));
        SetInputBoxExValue(D1(a));
        break;
    }
    case CMD_GetDist: {
        EnableInputBox(screen((FRefPoint + cur) * 0.5), QStringLiteral("距离"));
        // A reference value of at least 1e-5 is shown in place of the measured distance, with up
        // to four decimals: 12.5 stays 12.5 and is not rounded to 13.
        if (FRefValue > 0 && std::fabs(FRefValue) >= 1e-5)
            SetInputBoxValue(Trimmed(FRefValue, 4));
        else
            SetInputBoxValue(D0(L));
        break;
    }
    case CMD_GetAngle: {
        // The angle is counted from the start direction FRefValue. With a start of 90 and the
        // mouse at -170 the difference of -260 becomes 100, and the box stands at 100 / 2 + 90 =
        // 140 degrees, in the middle of the sweep.
        const double a = NormHalfTurn(HalfTurnAngle(d) - FRefValue);
        // A positive FRefValueEx fixes the radius; otherwise the arc runs through the mouse.
        const double len = FRefValueEx > 0 ? FRefValueEx : L;
        const double h = (a / 2 + FRefValue) * M_PI / 180;
        EnableInputBox(screen(FRefPoint + TVec2(std::cos(h), std::sin(h)) * len), QStringLiteral("角度"));
        SetInputBoxValue(D1(a));
        break;
    }
    case CMD_EditVertex:
    case CMD_Move: {
        EnableInputBox(mouse, QStringLiteral("X"));
        f->InputBoxEx->LabelCaption = QStringLiteral("Y");
        EnableInputBoxEx(mouse + QPoint(f->InputBox->width() + f->InputBoxEx->LabelBounds().width(), 0),
                         QStringLiteral("Y"));
        // These are offsets from FRefPoint, not coordinates. DoInputBoxKeyDown relies on that: it
        // adds FRefPoint back for a vertex and hands the offset itself to MoveSelected.
        SetInputBoxValue(D0(d.X));
        SetInputBoxExValue(D0(d.Y));
        break;
    }
    case CMD_EditEdge: {
        // FRefPointEx is a direction here, not a point, and has to be of unit length for dist to
        // be a true distance. With (0, 1) and an offset of (30, 40), dist is 40 and the box shows
        // -40; Enter passes the value on with the sign as shown.
        const double dist = Dot2(FRefPointEx, d);
        EnableInputBox(screen(FRefPoint + FRefPointEx * (dist / 2)), QStringLiteral("距离"));
        SetInputBoxValue(D0(-dist));
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------- keys of the boxes

int VirtualKeyOfQtKey(int key);

void TEditEntity::InputBoxKeyDown(QObject* Sender, int& Key, TShiftState Shift)
{
    TUGForm* f = UGForm();
    // Key arrives as a Qt key. It is set to 0 where the key is used up here and keeps its value
    // where the box still has to handle it.
    const int vk = VirtualKeyOfQtKey(Key);
    if (vk == 9) {
        // Tab: from the first box to the second, from anywhere else to the first.
        if (f && f->InputBox && f->InputBoxEx && f->InputBox->isVisible() && f->InputBoxEx->isVisible()) {
            if (f->InputBox->hasFocus())
                f->InputBoxEx->setFocus();
            else
                f->InputBox->setFocus();
        }
        Key = 0;
        return;
    }
    // Enter and Esc end in the box: they must not reach the view, where Esc cancels the command.
    if (vk == 13) {
        // The flag is raised before the command runs, so it is set even if the command throws.
        FEnabled = true;
        DoInputBoxKeyDown(Sender, Key, Shift);
        Key = 0;
        return;
    }
    if (vk == 27) {
        FEnabled = true;
        Key = 0;
        return;
    }
    if (vk == 187 || vk == 189) {
        // Plus and minus continue the shown value: the caret goes to the end and any selection is
        // dropped, so that typing + after 100 gives 100+ instead of replacing the number.
        if (auto* box = qobject_cast<QLineEdit*>(Sender))
            box->end(false);
        FEnabled = false;
        return;
    }
    // Editing keys, digits, letters and punctuation mean that the user is at work in the box.
    // FEnabled then stays false until Enter or Esc raises it in this handler.
    const bool typing = vk == 35 || vk == 36 || vk == 37 || vk == 39 || vk == 45 || vk == 46 ||
                        (vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90) || (vk >= 107 && vk <= 111) ||
                        (vk >= 186 && vk <= 192) || (vk >= 219 && vk <= 223);
    if (typing)
        FEnabled = false;
}

void TEditEntity::DoInputBoxKeyDown(QObject*, int&, TShiftState Shift)
{
    const bool copy = Shift & ssCtrl;
    // Both boxes are read up front, so whatever a committed command does to them cannot alter the
    // values it was given.
    const double A = InputBoxValue();
    const double B = InputBoxExValue();
    auto echoPoint = [this] {
        // FCurPos is read when the lambda runs, after CommitCommand, so the echo includes a change
        // made there.
        Notify(3, QStringLiteral("%1,%2").arg(D0(FCurPos.X), D0(FCurPos.Y)));
    };
    switch (FCurrentCmdMode) {
    case CMD_GetPoint:
        // Typed coordinates are cut toward zero, not rounded: 12.9 gives 12 and -12.9 gives -12.
        FCurPos = TVec2(std::trunc(A), std::trunc(B));
        CommitCommand();
        echoPoint();
        break;
    case CMD_GetLine:
    case CMD_GetRect: {
        // The boxes hold length and direction: 100 and 90 give the point 100 above FRefPoint. The
        // result is not cut to whole numbers; just the echo is rounded.
        const double r = B * M_PI / 180;
        FCurPos = FRefPoint + TVec2(std::cos(r), std::sin(r)) * A;
        CommitCommand();
        echoPoint();
        break;
    }
    case CMD_GetDist:
    case CMD_GetValue:
        FValue = std::trunc(A);
        CommitCommand();
        Notify(3, D0(FValue));
        break;
    case CMD_GetAngle: {
        // Whole turns are taken off but the sign and a full turn survive: 725 becomes 5, while 360
        // and -360 stay.
        double v = A;
        while (v > 360)
            v -= 360;
        while (v < -360)
            v += 360;
        FValue = v;
        CommitCommand();
        Notify(3, D1(FValue));
        break;
    }
    case CMD_EditVertex:
        FCurPos = TVec2(std::trunc(A), std::trunc(B)) + FRefPoint;
        DragSelectedVertex(FRefPointEx, FCurPos, copy);
        break;
    // FRefValue is a double that carries a whole number in this command. lround recovers it even
    // from 2.9999999, where a plain cast would give 2.
    case CMD_EditEdge: OffsetSelectedEdge(int(std::lround(FRefValue)), std::trunc(A), copy); break;
    case CMD_Move:
        // FCurPos holds a displacement in this command, not a position.
        FCurPos = TVec2(std::trunc(A), std::trunc(B));
        MoveSelected(FCurPos, copy);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- rubber bands

void TEditEntity::DrawMouseTrack(const TVec2& p)
{
    TUGForm* f = UGForm();
    if (!f || f->ShowMode() != ugsm2D)
        return;
    TUniCanvas* c = f->CADCanvas();
    const bool savedLOD = c->IgnoreLOD();
    const int savedLayer = c->LayerID();
    c->SetIgnoreLOD(true);
    // The previous band has to go before the new one is drawn, or the bands would pile up as the
    // mouse moves.
    c->Delete(RubberGroup);
    c->SetCurrent(RubberGroup);
    c->SetCurrentColor(FMouseTrackColor);
    c->SetDashStyle(Solid);
    c->SetZBias(-0.1);
    c->SetLayerID(RubberLayer);
    // The destructor puts the canvas settings back on each way out, also when a callback throws.
    // The layer and LOD flag return to their saved values, the Z bias to 0 and the dash style to
    // solid; the current group and color stay as set above.
    struct TRestore {
        TUniCanvas* C;
        bool LOD;
        int Layer;
        ~TRestore()
        {
            C->SetZBias(0);
            C->SetLayerID(Layer);
            C->SetIgnoreLOD(LOD);
            C->SetDashStyle(Solid);
        }
    } restore{c, savedLOD, savedLayer};
    bool handle = false;
    // A custom drawer runs first, with the canvas already prepared. It sets handle to true to
    // suppress the built-in band, or leaves it false to draw in addition to it.
    if (FCurDrawMouseTrackProc)
        FCurDrawMouseTrackProc(c, FRefPoint, FRefPointEx, FRefValue, FRefValueEx, p, handle);
    if (!handle) {
        switch (FCurrentCmdMode) {
        case CMD_GetLine: DrawLineTrack(FRefPoint, p); break;
        case CMD_GetDist: DrawDistTrack(FRefPoint, p); break;
        case CMD_GetAngle: DrawAngleTrack(FRefPoint, FRefValueEx, FRefValue, p); break;
        case CMD_EditVertex: DrawVertexTrack(FRefPointEx, p); break;
        case CMD_EditEdge: DrawEdgeTrack(FRefPoint, FRefPointEx, FRefValue, p); break;
        case CMD_Select:
        case CMD_GetRect: DrawRectTrack(FRefPoint, p); break;
        case CMD_Move: DrawMoveTrack(FRefPoint, p); break;
        default: break;
        }
    }
    // Called even when the band was handled by the custom drawer, and before the settings are
    // restored, so drawing done in the event still uses the rubber group and layer.
    if (FMouseTrackEvent)
        FMouseTrackEvent(p);
}

void TEditEntity::DrawLineTrack(const TVec2& ref, const TVec2& p)
{
    TUniCanvas* c = UGForm()->CADCanvas();
    c->DrawLine(ref.X, ref.Y, p.X, p.Y);
    const double L = (p - ref).Length();
    c->SetDashStyle(Dashed);
    c->DrawLine(ref.X, ref.Y, ref.X + L, ref.Y);
    const double a = HalfTurnAngle(p - ref);
    // One segment for about 5 degrees, within 6 to 32: 90 degrees gives 18, 10 degrees is raised
    // to 6 and 180 degrees is held at 32.
    const int n = std::clamp(int(std::lround(std::fabs(a) / 5)), 6, 32);
    c->DrawArc(ref.X, ref.Y, L, 0, a, n);
    c->SetDashStyle(Solid);
}

void TEditEntity::DrawDistTrack(const TVec2& ref, const TVec2& p)
{
    UGForm()->CADCanvas()->DrawLine(ref.X, ref.Y, p.X, p.Y);
}

void TEditEntity::DrawAngleTrack(const TVec2& ref, double radius, double startAngle, const TVec2& p)
{
    TUniCanvas* c = UGForm()->CADCanvas();
    const double dist = (p - ref).Length();
    // A given radius wins; with none, or one below 1e-5, the arc follows the mouse.
    const double L = radius > 0 && std::fabs(radius) >= 1e-5 ? radius : dist;
    const double s = startAngle * M_PI / 180;
    c->SetDashStyle(Dashed);
    c->DrawLine(ref.X, ref.Y, ref.X + L * std::cos(s), ref.Y + L * std::sin(s));
    // With the mouse inside a fixed radius, the ray is lengthened to reach the arc: radius 100 and
    // distance 25 scale it by 4. The test dist > 0 prevents a division by zero when the mouse is
    // on the center.
    if (L > dist && dist > 0) {
        const TVec2 q = ref + (p - ref) * (L / dist);
        c->DrawLine(ref.X, ref.Y, q.X, q.Y);
    } else {
        c->DrawLine(ref.X, ref.Y, p.X, p.Y);
    }
    c->SetDashStyle(Solid);
    // The arc takes the short way round: a start of 170 and a mouse at -170 give -340, which
    // becomes a sweep of 20.
    const double sweep = NormHalfTurn(HalfTurnAngle(p - ref) - startAngle);
    c->DrawArc(ref.X, ref.Y, L, startAngle, sweep, 32);
}

void TEditEntity::DrawRectTrack(const TVec2& a, const TVec2& b)
{
    // The order of the corners matters: a is the fixed one and b the moving one. Equal X values
    // count as leftward and draw dashed.
    TUniCanvas* c = UGForm()->CADCanvas();
    // a window to the right, a crossing to the left
    c->SetDashStyle(a.X < b.X ? Solid : Dashed);
    c->DrawLine(a.X, a.Y, b.X, a.Y);
    c->DrawLine(b.X, a.Y, b.X, b.Y);
    c->DrawLine(b.X, b.Y, a.X, b.Y);
    c->DrawLine(a.X, b.Y, a.X, a.Y);
    c->SetDashStyle(Solid);
}
