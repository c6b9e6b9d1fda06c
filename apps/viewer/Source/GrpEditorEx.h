// The viewer's page editor: draws a whole document onto its view without
// making its shapes editable entities; its own document holds only the texts
// (selection, search, copy).
#pragma once

#include "GrpEditor.h"

#include <atomic>

class TDocument;
class TPVGFileReader;

// Message to the form views after the selection changed; WParam = selected count.
constexpr uint32_t WM_AFTER_SELECTED = 2291;

class TGrpEditorEx : public TGrpEditor {
public:
    TGrpEditorEx();
    ~TGrpEditorEx() override;

    void SetViewLOD(const TARect& rect);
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

    // The entities a document owns, in order (also those it keeps out of its index).
    static std::vector<TEntity*> DocEntities(TDocument* doc);

    QMenu* CreatePopMenu(QObject* Owner) override;
    bool EnableCaptureDot(TEntity* entity) override;
    bool EnableSelect(TEntity* entity) override;
    bool EnableMove(TEntity* entity) override;
    bool EnableEditVertex(TEntity* entity) override { return EnableMove(entity); }
    bool EnableEditEdge(TEntity* entity) override { return EnableMove(entity); }
    void SelectChanged() override;
    void UpdateLens() override;
    // The selected texts as plain text, laid out in rows and columns.
    void CopyToClipboard();

private:
    std::atomic<bool> FStopDraw{false};
    int FDrawn = 0;
    int FPumps = 0;
};
