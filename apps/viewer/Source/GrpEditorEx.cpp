#include "GrpEditorEx.h"

#include "Clipbrd.h"
#include "DataArea.h"
#include "Document.h"
#include "LogUtils.h"
#include "PvgPackage.h"
#include "UGForm.h"
#include "UniCanvas.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

TGrpEditorEx::TGrpEditorEx() { FEnableFormViewTimer = false; }

TGrpEditorEx::~TGrpEditorEx() = default;

QMenu* TGrpEditorEx::CreatePopMenu(QObject*) { return nullptr; }

bool TGrpEditorEx::EnableCaptureDot(TEntity*) { return false; }

bool TGrpEditorEx::EnableSelect(TEntity* entity)
{
    return entity && (entity->Status() == esNormal || entity->Status() == esHighLight) && entity->State() == 0;
}

// Only annotation notes move; they arrive with the notes of the editor.
bool TGrpEditorEx::EnableMove(TEntity*) { return false; }

void TGrpEditorEx::SelectChanged() { SendMessageToForm(WM_AFTER_SELECTED, WPARAM(FSelected.size()), 0); }

void TGrpEditorEx::UpdateLens()
{
    TUGForm* f = UGForm();
    if (!f)
        return;
    const double diag = std::hypot(double(f->width()), double(f->height()));
    f->SetLens(std::max(100000.0, 500 * f->ScreenLengthToWorld2D(diag)));
}

void TGrpEditorEx::SetViewLOD(const TARect& rect)
{
    TUGForm* f = UGForm();
    if (!f)
        return;
    const double half = std::hypot(rect.X2() - rect.X1(), rect.Y2() - rect.Y1()) / 2;
    f->CADCanvas()->EnableLOD(half < 8000 ? 5.0 : 500.0);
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

void TGrpEditorEx::SetDocument(TDocument* doc) { ShowDoc(doc); }

void TGrpEditorEx::ShowDoc(TDocument* doc)
{
    FStopDraw = false;
    FDrawn = 0;
    FPumps = 0;
    TUGForm* f = UGForm();
    if (!f)
        return;
    f->CADCanvas()->Clear();
    f->CADCanvas()->SetDashStyle(-1);
    if (doc) {
        const std::vector<TEntity*> figures = DocEntities(doc);
        for (TEntity* e : figures) {
            if (FStopDraw)
                break;
            if (!EntityVisible(e))
                continue;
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
                Invalidate();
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

void TGrpEditorEx::CopyToClipboard()
{
    TTextAreaEx area;
    for (TEntity* e : Selected())
        area.AddText(e);
    area.Analysis();
    Clipboard().SetAsText(area.GetTableText().trimmed());
}
