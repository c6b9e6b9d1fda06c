#include "GrpEditorEx.h"

#include "Clipbrd.h"
#include "DataArea.h"
#include "DataPage.h"
#include "Document.h"
#include "DocumentEx.h"
#include "FigureManager.h"
#include "LogUtils.h"
#include "PvgPackage.h"
#include "MemoTag.h"
#include "UGForm.h"
#include "UniCanvas.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

viewer_detail::TDocumentExClassSetter::TDocumentExClassSetter() { GrpDocumentClass() = TDocumentEx::StaticClass(); }

TGrpEditorEx::TGrpEditorEx() : FBackEnts(std::make_unique<TDocument>())
{
    if (auto* doc = dynamic_cast<TDocumentEx*>(FMyFigureMan))
        doc->SetBackground(FBackEnts.get());
    FEnableFormViewTimer = false;
}

TGrpEditorEx::~TGrpEditorEx()
{
    try {
        SaveNotesIfChanged();
    } catch (const Exception& e) {
        TLogUtils::Error(QString(), QStringLiteral("SaveNote"), e.Message());
    } catch (const std::exception& e) {
        TLogUtils::Error(QString(), QStringLiteral("SaveNote"), QString::fromLocal8Bit(e.what()));
    }
    if (auto* doc = dynamic_cast<TDocumentEx*>(FMyFigureMan))
        doc->SetBackground(nullptr);
    FBackEnts.reset();
}

QMenu* TGrpEditorEx::CreatePopMenu(QObject*) { return nullptr; }

bool TGrpEditorEx::EnableCaptureDot(TEntity*) { return false; }

bool TGrpEditorEx::EnableSelect(TEntity* entity)
{
    return entity && (entity->Status() == esNormal || entity->Status() == esHighLight) && entity->State() == 0;
}

bool TGrpEditorEx::EnableMove(TEntity* entity)
{
    return !GetReadOnly() && EnableSelect(entity) && dynamic_cast<TPiZhu*>(entity) != nullptr;
}

void TGrpEditorEx::SelectChanged() { SendMessageToForm(WM_AFTER_SELECTED, WPARAM(FSelected.size()), 0); }

// A drawing or a search hit a few units across fills the view. Three units
// per pixel of the base editor left small drawings a few per cent of the window.
double TGrpEditorEx::MinViewSize() { return 5.0; }

// The lens follows the view: its near plane stays a small part of the camera's
// distance however far the wheel zooms in (a fixed least lens put it 1.8 units
// before the camera, so the zoom stopped where a survey drawing in metres
// showed a millimetre as a pixel). How far in the view goes is the view
// form's limit, from the precision of the scene.
void TGrpEditorEx::UpdateLens()
{
    TUGForm* f = UGForm();
    if (!f)
        return;
    const double diag = std::hypot(double(f->width()), double(f->height()));
    const double lens = 500 * f->ScreenLengthToWorld2D(diag);
    if (std::isfinite(lens) && lens > 0)
        f->SetLens(lens);
}

TVec2 TGrpEditorEx::MiddleOf(const std::vector<TEntity*>& entities)
{
    std::vector<double> xs, ys;
    xs.reserve(entities.size());
    ys.reserve(entities.size());
    for (TEntity* e : entities) {
        const TARect r = e->Range();
        if (r.X1() > r.X2() || r.Y1() > r.Y2() || !InDrawingLimits(e))
            continue;
        xs.push_back((r.X1() + r.X2()) / 2);
        ys.push_back((r.Y1() + r.Y2()) / 2);
    }
    if (xs.empty())
        return TVec2(0, 0);
    const auto mid = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    return TVec2(mid(xs), mid(ys));
}

double TGrpEditorEx::LODDistanceFor(const TARect& rect)
{
    // The view of the whole range sits about 2.4 half diagonals away: its
    // band is the far one from half that distance on, a view 2 to 8 times
    // nearer the middle one and anything nearer the near one. Two fixed
    // distances left a drawing of a few metres on coarse circles at every zoom.
    const double half = std::hypot(rect.X2() - rect.X1(), rect.Y2() - rect.Y1()) / 2;
    return std::isfinite(half) && half > 0 ? 0.3 * half / 1000 : 0.3 * 70.7;
}

bool TGrpEditorEx::InDrawingLimits(TEntity* e)
{
    const TARect r = e->Range();
    // an entity without extent (an empty one) has nothing to stray with
    if (r.X1() > r.X2() || r.Y1() > r.Y2())
        return true;
    for (double v : {r.X1(), r.Y1(), r.X2(), r.Y2()})
        if (!std::isfinite(v) || std::fabs(v) > IndexCoordLimit)
            return false;
    return true;
}

void TGrpEditorEx::SetViewLOD(const TARect& rect)
{
    TUGForm* f = UGForm();
    if (!f)
        return;
    f->CADCanvas()->EnableLOD(LODDistanceFor(rect));
    if (rect.X1() != 0 || rect.Y1() != 0 || rect.X2() != 0 || rect.Y2() != 0)
        f->CADCanvas()->EnableLattice(rect.X1(), rect.Y1(), rect.X2(), rect.Y2());
}

std::vector<TEntity*> TGrpEditorEx::DocEntities(TDocument* doc)
{
    std::vector<TEntity*> out;
    if (!doc)
        return out;
    TObjList& list = doc->Entities();
    out.reserve(list.Count());
    for (int i = 0; i < list.Count(); ++i)
        if (auto* e = dynamic_cast<TEntity*>(list.Items(i)))
            out.push_back(e);
    if (out.empty())
        for (TEntity* e : doc->Figures())
            out.push_back(e);
    return out;
}

void TGrpEditorEx::SetDocument(TDocument* doc)
{
    SaveNotesIfChanged();
    if (doc) {
        FNoteFileName = NoteFileOf(doc->FileName());
        if (!FNoteFileName.isEmpty() && QFileInfo::exists(FNoteFileName))
            LoadNotes(FNoteFileName);
    }
    ShowDoc(doc);
    RedrawNotes();
}

void TGrpEditorEx::ShowDoc(TDocument* doc)
{
    FStopDraw = false;
    FDrawn = 0;
    FPumps = 0;
    FLeftOut = 0;
    TUGForm* f = UGForm();
    if (!f)
        return;
    f->CADCanvas()->Clear();
    f->CADCanvas()->SetDashStyle(-1);
    if (doc) {
        const std::vector<TEntity*> figures = DocEntities(doc);
        // drawn about the middle of the drawing: the scene's singles keep its
        // millimetres however far from 0 its coordinates lie
        f->CADCanvas()->SetOrigin(MiddleOf(figures));
        // Each repaint uploads all that is drawn so far: a repaint per pump
        // made a large drawing quadratic. The view shows progress once a
        // second at most and only once the drawn count has doubled, which
        // costs at most one more full upload however slow the drawing is;
        // a draw done within a second goes straight to its finished frame.
        int nextShow = 2000;
        QElapsedTimer shown;
        shown.start();
        for (TEntity* e : figures) {
            if (FStopDraw)
                break;
            if (!EntityVisible(e))
                continue;
            if (!InDrawingLimits(e)) {
                // one stray coordinate must not make the whole view empty
                ++FLeftOut;
                TLogUtils::Warn(QString(), QStringLiteral("TGrpEditorEx.ShowDoc"),
                                QStringLiteral("图元坐标超出图纸范围, 不显示: ") + e->ClassName() +
                                    QStringLiteral(" ") + e->Range().ToString());
                continue;
            }
            try {
                DrawEntity(e);
            } catch (const Exception& ex) {
                TLogUtils::Error(QString(), QStringLiteral("TGrpEditorEx.ShowDoc"), ex.Message());
            }
            if (++FDrawn % 2000 == 0) {
                ++FPumps;
                QCoreApplication::processEvents();
                // the window may have asked to stop (or gone) while pumping
                if (FStopDraw || !UGForm())
                    break;
                if (FDrawn >= nextShow && shown.elapsed() >= 1000) {
                    Invalidate();
                    nextShow = 2 * FDrawn;
                    shown.restart();
                }
            }
        }
    }
    if (UGForm())
        Invalidate();
}

void TGrpEditorEx::DrawPVG(TPVGFileReader* reader)
{
    TUGForm* f = UGForm();
    if (!f || !reader)
        return;
    reader->SetOnDrawProcess([this](TPVGDrawer*, bool& Stop) {
        Stop = FStopDraw;
        QCoreApplication::processEvents();
        // the window may have asked to stop (or gone) while pumping
        Stop = Stop || FStopDraw || !UGForm();
        if (!Stop)
            Invalidate();
    });
    struct TDropHandler {
        TPVGFileReader* r;
        ~TDropHandler() { r->SetOnDrawProcess(nullptr); }
    } drop{reader};
    f->CADCanvas()->Clear();
    f->CADCanvas()->SetDashStyle(-1);
    // Records carry no entity bounds: a box over every lattice cell keeps the
    // shapes out of any one cell, so none is culled by a stale entity's box.
    f->CADCanvas()->SetCurrentEntityAABB(TAABB2D{TVec2(-1e30, -1e30), TVec2(1e30, 1e30)});
    FStopDraw = false;
    reader->Draw(LogicalCanvas());
    if (UGForm())
        Invalidate();
}

void TGrpEditorEx::CopyToClipboard() { Clipboard().SetAsText(SelectedTableText()); }

namespace {
// A cell of tab-separated text: a tab, line break or quote inside it would
// split or shift the row, so such a cell is quoted as spreadsheets read it.
QString TabCell(QString t)
{
    if (!t.contains(QLatin1Char('\t')) && !t.contains(QLatin1Char('\n')) && !t.contains(QLatin1Char('"')))
        return t;
    t.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + t + QLatin1Char('"');
}
} // namespace

QString TGrpEditorEx::SelectedTableText()
{
    TTextAreaEx area;
    area.SetColSplitChar(QLatin1Char('\t'));
    for (TEntity* e : Selected())
        area.AddText(e);
    if (!area.Analysis())
        return QString();
    auto cell = [&area](int r, int c) {
        // one line end inside a cell, whatever the drawing wrote
        QString t = area.GetCells(r, c);
        t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        return t.trimmed();
    };
    // One text goes as it reads, its lines on lines of their own.
    if (area.RowCount() == 1 && area.ColCount() == 1)
        return cell(0, 0).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // A table goes as rows of tab-separated cells: blanks between columns
    // could not be told from the blanks inside a cell.
    QStringList rows;
    for (int r = 0; r < area.RowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < area.ColCount(); ++c)
            cells << TabCell(cell(r, c));
        rows << cells.join(QLatin1Char('\t'));
    }
    return rows.join(QStringLiteral("\r\n"));
}

// ---------------------------------------------------------------- notes

QString TGrpEditorEx::NoteFileOf(const QString& drawingFile)
{
    if (drawingFile.isEmpty())
        return QString();
    const int dot = drawingFile.lastIndexOf(QLatin1Char('.'));
    const int sep = std::max(drawingFile.lastIndexOf(QLatin1Char('/')), drawingFile.lastIndexOf(QLatin1Char('\\')));
    return (dot > sep ? drawingFile.left(dot) : drawingFile) + QStringLiteral(".note");
}

QString TGrpEditorEx::BackupNameOf(const QString& FileName)
{
    QString name = FileName + QStringLiteral(".bak");
    for (int i = 1; QFileInfo::exists(name); ++i)
        name = FileName + QStringLiteral(".bak") + QString::number(i);
    return name;
}

namespace {
// Whether the file reads as a note list.
bool ReadsAsNotes(const QString& FileName)
{
    try {
        TNoteManager m;
        m.LoadFromFile(FileName);
        return true;
    } catch (...) {
        return false;
    }
}
} // namespace

void TGrpEditorEx::SaveNotes(const QString& FileName)
{
    TNoteManager m;
    if (TFigureManager* fm = FigureManager())
        for (TEntity* e : fm->Figures())
            if (auto* note = dynamic_cast<TPiZhu*>(e))
                m.Notes()->AddNew()->AssignFrom(note);
    // Notes the last load could not read are kept, never overwritten.
    if (QFileInfo::exists(FileName) && !ReadsAsNotes(FileName)) {
        const QString backup = BackupNameOf(FileName);
        QFile old(FileName);
        if (!old.copy(backup))
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(backup, old.errorString()));
        TLogUtils::Warn(QString(), QStringLiteral("SaveNote"), FileName + QStringLiteral(" -> ") + backup);
    }
    SaveBytesAtomically(FileName, [&m](TStream& s) { m.SaveToStream(s); });
    FNoteChanged = false;
}

void TGrpEditorEx::LoadNotes(const QString& FileName)
{
    TNoteManager m;
    try {
        m.LoadFromFile(FileName);
    } catch (const Exception& e) {
        m.Notes()->ClearItems();
        TLogUtils::Error(QString(), QStringLiteral("LoadNote"), e.Message());
    } catch (const std::exception& e) {
        m.Notes()->ClearItems();
        TLogUtils::Error(QString(), QStringLiteral("LoadNote"), QString::fromLocal8Bit(e.what()));
    }
    // the notes of the file are no edit: nothing to undo, nothing changed
    const bool noUndo = FDisableUndoRedo;
    FLoadingNotes = true;
    FDisableUndoRedo = true;
    struct TRestore {
        TGrpEditorEx* E;
        bool NoUndo;
        ~TRestore()
        {
            E->FLoadingNotes = false;
            E->FDisableUndoRedo = NoUndo;
        }
    } restore{this, noUndo};
    for (int i = 0; i < m.Notes()->Count(); ++i)
        if (auto* note = m.Notes()->ItemAs<TPiZhu>(i)) {
            auto* copy = new TPiZhu;
            copy->AssignFrom(note);
            AddEntity(copy);
        }
}

void TGrpEditorEx::SaveNotesIfChanged()
{
    if (FNoteChanged && !FNoteFileName.isEmpty())
        SaveNotes(FNoteFileName);
}

// A note added or removed by the user is a change of the note file;
// the notes read from it are not.
void TGrpEditorEx::DoAddEntity(TEntity* entity)
{
    TGrpEditor::DoAddEntity(entity);
    if (!FLoadingNotes && dynamic_cast<TPiZhu*>(entity))
        FNoteChanged = true;
}

void TGrpEditorEx::DoRemoveEntity(TEntity* entity)
{
    const bool note = dynamic_cast<TPiZhu*>(entity) != nullptr;
    TGrpEditor::DoRemoveEntity(entity);
    if (note)
        FNoteChanged = true;
}

void TGrpEditorEx::MoveSelected(const TVec2& v, bool copy)
{
    if (FSelected.size() != 1) {
        TGrpEditor::MoveSelected(v, copy);
        FNoteChanged = true;
        return;
    }
    AddUndo(QStringLiteral("平移"));
    TEntity* S = FSelectedOrder.front();
    std::unique_ptr<TEntity> K(NewCopyEntity(S));
    std::unique_ptr<TEntity> N(NewCopyEntity(S));
    N->SetStatus(esNormal);
    if (auto* note = dynamic_cast<TPiZhu*>(N.get()))
        note->MoveNote(FCurPos);
    else
        N->Move(FCurPos);
    QString errmsg;
    if (UpdateEntity(S, N.get(), errmsg))
        DoAfterMove(K.get(), S, FCurPos, false);
    else
        RemoveUndo();
    GarbageCollect();
    for (TEntity* e : FSelectedOrder)
        DrawEntity(e);
    if (TUGForm* f = UGForm())
        f->CADCanvas()->ClearShadow();
    UnSelectAll();
    CommitCommand();
    FNoteChanged = true;
}

void TGrpEditorEx::DragSelectedVertex(const TVec2& from, const TVec2& to, bool copy)
{
    TGrpEditor::DragSelectedVertex(from, to, copy);
    FNoteChanged = true;
}

void TGrpEditorEx::DoDblClick(QObject*, const TVec2& p)
{
    if (auto* note = dynamic_cast<TPiZhu*>(FindEntity(p)))
        ModifyNote(note);
}

void TGrpEditorEx::DelSelectClick()
{
    AddUndo(QStringLiteral("删除"));
    const std::vector<TEntity*> selection = FSelectedOrder;
    for (TEntity* e : selection)
        if (dynamic_cast<TPiZhu*>(e))
            DeleteEntity(e);
    RemoveUndo();  // nothing deleted, nothing to undo
    UnSelectAll();
    ClearHighLight();
    if (TUGForm* f = UGForm())
        f->CADCanvas()->UnSelect();
    GarbageCollect();
    DrawEditPoints();
    SelectChanged();
    Invalidate();
}

void TGrpEditorEx::AfterNoteEdit(TEntity* entity)
{
    if (!entity)
        return;
    ReDrawEntity(entity);
    if (dynamic_cast<TPiZhu*>(entity))
        FNoteChanged = true;
}

void TGrpEditorEx::FormView()
{
    if (!UGForm())
        return;
    RedrawNotes();
}
