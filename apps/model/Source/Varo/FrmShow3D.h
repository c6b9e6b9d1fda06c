// The floor 3D view of a building model file: a modal window with an OpenGL
// view driven by a read-only drawing editor, camera presets, a filter by kind
// of model and a list of floors. The drawing pass decides which elements are
// drawn, on which canvas layer and with how much detail.
#pragma once

#include "Document.h"
#include "GrpEditor.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QTimer;
class QToolButton;
class QWidget;
class TAixeEntitys;
class TModel3D;
class TModel3DTable;
class TNorDataList;
class TUGForm;

// Fittings counted per model class name; names compare exactly.
class TElmCountList {
public:
    int AddCount(const QString& LbName) { return ++FCounts[LbName]; }
    int GetCount(const QString& LbName) const { return FCounts.value(LbName, 0); }
    void Clear() { FCounts.clear(); }

private:
    QHash<QString, int> FCounts;
};

// The read-only editor of the view; its view must be a TUGForm.
class TGrpEditor3D : public TGrpEditor {
    KV_CLASS(TGrpEditor3D)
public:
    TGrpEditor3D();
    void SetView(QWidget* Value) override;
    TDocument* ActiveDocument();
};

class TShow3DForm : public QDialog {
public:
    // Kinds of model: one bit each, matched against the model's class name without case.
    struct TModelKind {
        int Bit;
        const char16_t* Lb;
        const char16_t* Caption;
    };
    static const TModelKind Kinds[5];

    explicit TShow3DForm(QWidget* Owner = nullptr);
    ~TShow3DForm() override;

    // Opens a model file and shows it; raises before any window when the file
    // or one of its two entries cannot be read, saying which file and what is wrong.
    static void Show3DFIle(const QString& fileName);
    // Reads the two entries of a model file into table and axes; raises as Show3DFIle does.
    static void LoadModelFile(const QString& fileName, TModel3DTable& table, TAixeEntitys& axes);
    // LoadModelFile on a worker thread while this thread loads the OpenGL
    // driver for the view (no window is made); raises as LoadModelFile does.
    static void LoadModelFileStartingOpenGL(const QString& fileName, TModel3DTable& table, TAixeEntitys& axes);
    // The OpenGL option bits of the registry.
    static uint8_t OpenGLOptionsOfRegistry();
    // Shows the table and the grid modally; the caller keeps both. The title
    // names the model file they came from, when given.
    static void Show3DForm(TModel3DTable* modelTbl, TAixeEntitys* aixe, const QString& fileName = QString());

    void SetModel(TModel3DTable* modelTbl, TAixeEntitys* aixe);
    static QString FloorName(int number);
    // The floor number of a Floor text: the text as a number rounded half to even, 0 when none.
    static int FloorNumber(const QString& floor);

    // ---- for the tests and the benchmark
    TUGForm* UGForm() const { return FUGForm; }
    TGrpEditor3D* Editor() const { return FEditor.get(); }
    QCheckBox* KindBox(int i) const { return FKindBoxes[i]; }
    QListWidget* FloorBox() const { return FFloorBox; }
    QToolButton* CameraButton(int i) const { return FButtons[i]; }
    QMenu* PopupMenu() const { return FPopupMenu; }
    bool SpkDrawFram() const { return FSpkDrawFram; }
    bool Drawing() const { return FDrawDepth > 0; }
    bool FirstDrawDone() const { return FFirstDrawDone; }
    // Elements drawn by the last drawing pass, and the layer ids they went to.
    int LastDrawnCount() const { return FLastDrawn; }
    const std::vector<int>& LastLayers() const { return FLastLayers; }
    QString LastError() const { return FLastError; }
    int HaveModelTypes() const;
    // Runs FirstDraw now instead of from the timer.
    void RunFirstDraw();

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    // Tests reach the element hook through this class of theirs; it is no part of the form's interface.
    friend class TShow3DFormTestAccess;
    // Called with each element before it is drawn (tests make elements fail).
    std::function<void(TEntity*)> BeforeDrawElement;

    void FormCreate();
    void FormDestroy();
    void Timer1Timer();
    void FirstDraw(TNorDataList* models, const TARect& range);
    void CountElements(TNorDataList* models);
    bool AccDrawable(TModel3D* model, TEntity* element) const;
    void DrawModels(TNorDataList* models, int flags, const QStringList& floors, bool draw);
    void DrawElement(ILogicalCanvas* canvas, TEntity* element);
    void DrawMainAixe(TAixeEntitys* axes, ILogicalCanvas* canvas);
    void LoadModelTypes();
    int SaveModelTypes();
    bool GetCheckedFloors(QStringList& floors, bool all) const;
    void ModelTypeClicked(int flag, bool checked);
    void FloorBoxClickCheck(QListWidgetItem* item);
    // Runs a user's redraw now, or after the pass that is drawing.
    void RunOrQueue(const std::function<void()>& work);
    // Repaints and lets input in; false when the window is closing and the pass must stop.
    // drawn: the elements the pass has handled so far.
    bool Pump(int drawn);
    void ReportError(const QString& msg);
    void LayoutPanels();

    TUGForm* FUGForm = nullptr;
    TDocument* FActiveDocument = nullptr;
    std::unique_ptr<TGrpEditor3D> FEditor;
    TModel3DTable* FModel3DTable = nullptr;
    TAixeEntitys* FMainAixe = nullptr;
    TViewPosition2D FViewPosition;
    bool FInFirstDraw = false;
    bool FHaveSpks = false, FHaveWater = false, FHaveTF = false, FHaveQj = false, FHaveXhs = false;
    int FSpkCount = 0;
    bool FSpkDrawFram = true;
    int FLimitSpkCount = 5000;
    int FLimitAccCount = 20000;
    int FChgIDCount = 2000;
    TElmCountList FAccCountList;

    QWidget* PanelEdit = nullptr;
    QWidget* GridPanel1 = nullptr;
    QWidget* SelectPanel = nullptr;
    QToolButton* FButtons[9] = {};
    QCheckBox* FKindBoxes[5] = {};
    QListWidget* FFloorBox = nullptr;
    QTimer* Timer1 = nullptr;
    QMenu* FPopupMenu = nullptr;

    QElapsedTimer FPumpClock;  // since the last repaint of a pass
    qint64 FLastRepaintMs = 0;
    int FLastRepaintDrawn = 0;
    int FDrawDepth = 0;
    bool FClosing = false;
    bool FFirstDrawDone = false;
    std::vector<std::function<void()>> FQueued;
    int FLastDrawn = 0;
    std::vector<int> FLastLayers;
    QString FLastError;
};
