// Annotation notes of the drawing and the hover hints of the editor.
#include "EditEntity.h"

#include "CADText.h"
#include "Hints.h"
#include "InMulStr.h"
#include "UniCanvas.h"

#include "MemoTag.h"

namespace {
// Shows the text of notes as hover hints, and creates, edits, redraws and deletes the notes
// themselves. A hover request comes in through the callback set on the hint object, picks the
// entity under the pointer in 2D or 3D, and returns its draw id as identity together with the
// text. In some styles the texts of notes lying close together are joined. On the editing side a
// double click changes the note it hits, and stored reference data lets a note be found again for
// deletion.
bool IsNote(TEntity* e) { return e && IsEntityOfClass(e, QStringLiteral("TPiZhu")); }
// A note is a multi-line text with a tag area: its text is the text's.
TMText* NoteText(TEntity* e) { return IsNote(e) ? dynamic_cast<TMText*>(e) : nullptr; }
} // namespace

// ---------------------------------------------------------------- hints

void TEditEntity::SetHintStyle(THintStyle Style)
{
    TBaseTable::SetHintStyle(Style);
    TUGForm* f = UGForm();
    if (!f || !FHintExt)
        return;
    // Enabling attaches the form before the callback. Disabling drops the callback first, so no
    // check reaches this editor through it once the control is detached.
    if (Style != hsDisable) {
        SetControlShowHint(f, true);
        FHintExt->SetControl(f);
        FHintExt->OnHintCheck = [this](QWidget* Source, int X, int Y, QString& HintStr, int32_t& ShowID) {
            DoHintCheck(Source, X, Y, HintStr, ShowID);
        };
    } else {
        SetControlShowHint(f, false);
        FHintExt->OnHintCheck = nullptr;
        FHintExt->SetControl(nullptr);
    }
}

bool TEditEntity::EntityHasHint(TEntity* entity) { return IsNote(entity); }

QString TEditEntity::GetEntityHint(TEntity* entity)
{
    TMText* t = NoteText(entity);
    return t ? t->Text() : QString();
}

void TEditEntity::GetHintEntities(const TVec2& p, TEntity* entity, TEntityList& list)
{
    (void)entity;
    list.clear();
    // The same look size and EnableSelect filter as for clicks apply here, so a note that cannot
    // be picked gives no hint either.
    PickCandidates(p, LookSizeWorld(FSelectLookSize), list);
    std::erase_if(list, [this](TEntity* e) { return !EntityHasHint(e); });
}

QString TEditEntity::GetHintListText(TEntityList& list)
{
    QString s;
    for (TEntity* e : list)
        if (TMText* t = NoteText(e))
            s += t->Text() + QStringLiteral("\r\n");
    // Trimming takes off the line break left after the last note: the texts A and B give "A\r\nB".
    return s.trimmed();
}

// ShowID works both ways: it comes in as the identity now shown, or 0 for none, and goes out as
// the draw id of the note found, or 0 when there is nothing to show.
void TEditEntity::DoHintCheck(QWidget* Source, int X, int Y, QString& HintStr, int32_t& ShowID)
{
    (void)Source;
    const THintStyle style = HintStyle();
    if (style == hsDisable || style == hsRow) {
        ShowID = 0;
        return;
    }
    TUGForm* f = UGForm();
    if (!f) {
        ShowID = 0;
        return;
    }
    TEntity* entity = nullptr;
    TVec2 p;
    if (f->ShowMode() & ugsm3D) {
        double x, y, z;
        f->ScreenToWorld3D(X, Y, x, y, z);
        p = TVec2(x, y);
        int id = 0;
        // A miss leaves entity null, and the test below then answers with ShowID 0, just as in 2D.
        if (f->CADCanvas()->SelectMesh(TVec3(x, y, z), id))
            entity = FindByDrawID(id);
    } else {
        p = ScreenToWorld2DInt(X, Y);
        entity = FindEntity(p);
    }
    if (!entity || !EntityHasHint(entity)) {
        ShowID = 0;
        return;
    }
    const int32_t identity = entity->DrawID();
    // With a hint already up, only the identity is answered and HintStr stays untouched.
    if (ShowID != 0) {
        ShowID = identity;
        return;
    }
    // Two or more notes at the point give the joined text, but not while the hint manager shows a
    // hint for that class; then ShowID keeps the 0 it came in with.
    if (FHintMan && (style == hsDefault || style == hsRowCol)) {
        TEntityList L;
        GetHintEntities(p, entity, L);
        if (L.size() < 2) {
            ShowID = identity;
            HintStr = GetEntityHint(entity);
        } else if (!FHintMan->ShowsHintFor(GetHintClassName(entity))) {
            ShowID = identity;
            HintStr = GetHintListText(L);
        }
        return;
    }
    ShowID = identity;
    HintStr = GetEntityHint(entity);
}

// ---------------------------------------------------------------- notes

void TEditEntity::RedrawNotes()
{
    auto* doc = dynamic_cast<TDocument*>(FigureManager());
    if (!doc)
        return;
    std::vector<TEntity*> notes;
    for (TEntity* e : doc->Figures())
        if (IsNote(e))
            notes.push_back(e);
    // All old drawings are marked first, so one collection removes them before the first note is
    // drawn again.
    for (TEntity* n : notes)
        MarkGarbageFromCanvas(n);
    GarbageCollect();
    for (TEntity* n : notes)
        DrawEntity(n);
    Invalidate();
}

void TEditEntity::DoDblClick(QObject*, const TVec2& p)
{
    if (auto* note = dynamic_cast<TPiZhu*>(FindEntity(p)))
        ModifyNote(note);
    else
        DefParaClick();
}

void TEditEntity::ModifyNote(TPiZhu* note)
{
    UnSelectAll();
    QString text = note->Text();
    // The dialog works on a local copy, so cancelling leaves the note as it was, though the
    // selection is already cleared.
    if (!InputMulStr(QStringLiteral("输入批注"), text))
        return;
    note->SetText(text);
    ReDrawEntity(note);
    FNoteChanged = true;
}

TPiZhu* TEditEntity::CreateNoteTag(const TVec2& p1, const TVec2& p2, double size)
{
    auto* note = new TPiZhu;
    // The drag direction picks the frame: from Y 0 up to Y 500 gives a circle, downwards does not.
    // AddNote passes the top corner first and so gets no circle.
    note->SetCircleFrame(p2.Y > p1.Y);
    const TARect area = ARectOfPoints(p1, p2);
    note->SetTagArea(area);
    note->SetWidth(size);
    note->SetTextHeight(size);
    // With size 300 the block is 3000 wide and 360 high, and its location lies 640 above the
    // area's top edge.
    note->SetActualHeight(1.2 * note->TextHeight());
    note->SetActualWidth(10 * note->Width());
    // the text block starts 1000 units right of and above the area
    note->SetLocation(area.TopRight + TVec2(1000, 1000 - note->ActualHeight()));
    note->SetInsertPoint(note->Location());
    note->SetRotation(0);
    return note;
}

TPiZhu* TEditEntity::AddNote(const TARect& rect, const QString& id, const QString& txt, double size)
{
    TPiZhu* note = CreateNoteTag(rect.TopRight, rect.BottomLeft, size);
    note->SetDrawFrame(true);
    note->SetText(txt);
    note->SetRefData(id);
    AddEntity(note);
    return note;
}

void TEditEntity::DeleteNote(const QString& id)
{
    TFigureManager* fm = FigureManager();
    if (!fm)
        return;
    for (TEntity* e : fm->Figures())
        if (auto* note = dynamic_cast<TPiZhu*>(e); note && note->RefData() == id) {
            // Returning at once keeps the loop from going on over a list that the deletion may
            // have changed; only the first note with this id goes.
            DeleteEntity(note);
            return;
        }
}
