// The viewer's page editor: draws a whole document onto its view without
// making its shapes editable entities; its own document holds only the texts
// (selection, search, copy) and the annotation notes, which alone can be
// moved, reshaped, edited and deleted and are kept in the ".note" file
// beside the drawing.
#pragma once

#include "GrpEditor.h"

#include <atomic>
#include <memory>

class TDocument;
class TPVGFileReader;

namespace viewer_detail {
// Every page editor made from now on gets a document with a background;
// a base, so that it runs before the page editor makes its document.
struct TDocumentExClassSetter {
    TDocumentExClassSetter();
};
} // namespace viewer_detail

// Message to the form views after the selection changed; WParam = selected count.
constexpr uint32_t WM_AFTER_SELECTED = 2291;

class TGrpEditorEx : private viewer_detail::TDocumentExClassSetter, public TGrpEditor {
public:
    TGrpEditorEx();
    ~TGrpEditorEx() override;

    void SetViewLOD(const TARect& rect);
    // The level-of-detail distance (scene metres) for a drawing of that range.
    static double LODDistanceFor(const TARect& rect);
    void SetDocument(TDocument* doc);
    void ShowDoc(TDocument* doc);
    // Replays a package's record stream onto the view, pumping messages at the
    // player's progress events; stops on StopDraw. Replay errors pass on.
    void DrawPVG(TPVGFileReader* reader);

    bool StopDraw() const { return FStopDraw; }
    void SetStopDraw(bool v) { FStopDraw = v; }
    // The editor's own document (texts of the shown drawing).
    TDocument* Document() { return GetActiveDocument(); }
    // Drawn entities of the last ShowDoc and the message pumps it made.
    int DrawnCount() const { return FDrawn; }
    int DrawPumps() const { return FPumps; }
    // Entities of the last ShowDoc left out for a coordinate beyond the limits.
    int LeftOutCount() const { return FLeftOut; }
    // No coordinate of the entity's extent is infinite, NaN or beyond the
    // drawing's coordinate limit (IndexCoordLimit, as the index and the
    // document load take it).
    static bool InDrawingLimits(TEntity* e);

    // The entities a document owns, in order (also those it keeps out of its index).
    static std::vector<TEntity*> DocEntities(TDocument* doc);
    // Where the entities lie: the medians of their boxes' centres (within the
    // limits), so a few strays far off do not pull it away; (0, 0) for none.
    static TVec2 MiddleOf(const std::vector<TEntity*>& entities);

    // The drawing's file name with the extension ".note".
    static QString NoteFileOf(const QString& drawingFile);
    QString NoteFileName() const { return FNoteFileName; }
    TDocument* BackEnts() const { return FBackEnts.get(); }
    // Writes every note of the editor to FileName at once: a failed or
    // killed save leaves the old file as it was. An existing file that does
    // not read as notes is first copied to BackupNameOf(FileName).
    void SaveNotes(const QString& FileName);
    // Adds the notes of FileName; an unreadable file adds none (logged).
    void LoadNotes(const QString& FileName);
    void SaveNotesIfChanged();
    // The first free name of FileName + ".bak", ".bak1", ".bak2", ...
    static QString BackupNameOf(const QString& FileName);
    // The selected texts laid out in rows and columns, as CopyToClipboard puts them.
    QString SelectedTableText();

    QMenu* CreatePopMenu(QObject* Owner) override;
    bool EnableCaptureDot(TEntity* entity) override;
    bool EnableSelect(TEntity* entity) override;
    bool EnableMove(TEntity* entity) override;
    bool EnableEditVertex(TEntity* entity) override { return EnableMove(entity); }
    bool EnableEditEdge(TEntity* entity) override { return EnableMove(entity); }
    void SelectChanged() override;
    void UpdateLens() override;
    double MinViewSize() override;
    void MoveSelected(const TVec2& v, bool copy) override;
    void DragSelectedVertex(const TVec2& from, const TVec2& to, bool copy) override;
    void DoDblClick(QObject* Sender, const TVec2& p) override;
    void DelSelectClick() override;
    void AfterNoteEdit(TEntity* entity) override;
    // The drawing lives only on the canvas: a redraw refreshes the notes, it never clears.
    void FormView() override;
    void DoAddEntity(TEntity* entity) override;
    void DoRemoveEntity(TEntity* entity) override;
    // The selected texts as plain text, laid out in rows and columns.
    void CopyToClipboard();

private:
    std::unique_ptr<TDocument> FBackEnts;
    QString FNoteFileName;
    bool FLoadingNotes = false;
    std::atomic<bool> FStopDraw{false};
    int FDrawn = 0;
    int FPumps = 0;
    int FLeftOut = 0;
};
