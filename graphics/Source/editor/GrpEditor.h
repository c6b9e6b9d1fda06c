// TGrpEditor: the drawing page. A table page (class id 903) that owns one
// drawing document and lets the user draw in it through the drawing tools;
// it adds layer depths, a background drawing, copy and paste through the
// object clipboard, text search with highlighting, an in-place editor for
// multi-line text and an optional plug-in (IModifyTool) for mouse and menus.
#pragma once

#include "DrawTools.h"
#include "EditEntity.h"

#include <QEvent>

#include <functional>
#include <map>
#include <memory>

class TGrpEditor;
class TBlock;
class TMText;
class TRect;
class QMenu;
class QAction;

// The custom events that tell an in-place text editor control to load the
// text of Entity (LoadText) or to write it back (SaveText).
class TEntityTextEvent : public QEvent {
public:
    static constexpr int LoadText = 40963;
    static constexpr int SaveText = 40964;
    TEntityTextEvent(int type, TEntity* entity) : QEvent(QEvent::Type(type)), Entity(entity) {}
    TEntity* Entity;
};

// A plug-in that may take over a page's mouse and menu handling. The page
// calls the methods in the places noted; the 9th to 13th are not called by it.
class IModifyTool : public virtual IInterface {
    KV_INTERFACE(IModifyTool, IInterface, "{8F5080D7-45F3-41DA-A994-4D8E2137D0EE}")
public:
    virtual void Detach() = 0;                 // replaced or released
    virtual void ClearDrawToolState() = 0;     // ClearDrawToolState of the page
    virtual void MouseMove(QObject* Sender, TShiftState Shift, const TVec2& p, bool& Handled) = 0;
    virtual void MouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, const TVec2& p,
                           bool& Handled) = 0;
    virtual void MouseUp(QObject* Sender, TMouseButton Button, TShiftState Shift, const TVec2& p,
                         bool& Handled) = 0;
    virtual void MenuCreated(QMenu* Menu) = 0;  // after the menu is built and again before it pops up
    virtual void MenuPopup(QMenu* Menu) = 0;    // before it pops up, after MenuCreated
    virtual bool MenuClick(QAction* Item) = 0;  // true: handled
    virtual void Reserved9() = 0;
    virtual void Reserved10() = 0;
    virtual void Reserved11() = 0;
    virtual void Reserved12() = 0;
    virtual void Reserved13() = 0;
    virtual void SetPage(TGrpEditor* Page) = 0;  // after installation
};
using IModifyToolPtr = std::shared_ptr<IModifyTool>;

// Fired before a drawn entity is added; the handler may replace or refuse it.
using TOnBeforeAddEntity = std::function<void(TObject* Sender, TEntity*& Entity, bool& CanAdd)>;

// The class of the document every new page makes (TDocument unless changed).
const TClassInfo*& GrpDocumentClass();

class TGrpEditor : public TEditEntity {
    KV_CLASS(TGrpEditor)
public:
    static constexpr int32_t ClassID = 903;

    TGrpEditor();
    ~TGrpEditor() override;

    // ---- page and controller overrides
    void ClearAll() override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;
    void AssignFrom(TDataPageBase* sou) override;
    void OnEnter() override;
    void OnExit() override;
    void FreeView() override;
    void CancelCommand(bool unSelect) override;
    void DrawEntity(TEntity* entity) override;
    void CopyClick() override;
    void CutClick() override;
    void PasteClick() override;
    void CopyPointClick() override;
    bool GetCanPaste() override;
    void DoKeyDown(QObject* Sender, int& Key, TShiftState Shift) override;
    void DoCheckKey(int& Key, TShiftState Shift, bool& Handled) override;
    void InputBoxKeyDown(QObject* Sender, int& Key, TShiftState Shift) override;
    void DoMouseDown2D(QObject* Sender, TMouseButton Button, TShiftState Shift, const TVec2& p) override;
    void DoMouseMove2D(QObject* Sender, TShiftState Shift, const TVec2& p) override;
    void DoMouseUp2D(QObject* Sender, TMouseButton Button, TShiftState Shift, const TVec2& p) override;
    QMenu* CreatePopMenu(QObject* Owner) override;
    void MenuPopup(QMenu* Menu) override;
    void PopMenuClick(QAction* Item) override;
    void SearchClick() override;
    bool EnableCaptureDot(TEntity* entity) override;
    bool EnableSelect(TEntity* entity) override;
    bool EnableMove(TEntity* entity) override;
    bool EnableEditVertex(TEntity* entity) override;
    bool EnableEditEdge(TEntity* entity) override;
    bool EntityVisible(TEntity* entity) override;
    TObject* GetBackground() override;
    void SetBackground(TObject* Value) override;
    int32_t DispatchMsg(TDataPageBase* sender, TDocMessage& m) override;

    // ---- own overridable operations
    virtual QString ModifyToolServiceName() { return QStringLiteral("ModifyTool.") + ClassName(); }
    virtual TDocument* GetActiveDocument();
    virtual void BeforePaste(TEntity* entity);
    virtual void SearchText(TDocMessage& m);
    virtual void ClearSearch();
    virtual void AfterNoteEdit(TEntity* entity) { (void)entity; }
    virtual bool ZoomAllView();
    virtual bool AddDrawEntity(TEntity* entity, bool Show);
    virtual TDrawType DrawByType(TDrawType typ, TDrawType typ1);
    virtual void DrawLine() { RunDrawTool(QStringLiteral("_LINE")); }
    virtual void DrawMultiLine() { RunDrawTool(QStringLiteral("_POLYLINE")); }
    virtual void DrawArc() { RunDrawTool(QStringLiteral("_ARC")); }
    virtual void DrawBkArc() { RunDrawTool(QStringLiteral("_BARC")); }
    virtual void DrawDotArc() { RunDrawTool(QStringLiteral("_DARC")); }
    virtual void DrawCircle() { RunDrawTool(QStringLiteral("_DCIRCLE")); }
    virtual void DrawPoint() { RunDrawTool(QStringLiteral("_POINT")); }
    virtual void DrawText() {}
    virtual void DoBackDraw();
    virtual TRect* DoGetRect();
    virtual std::vector<TEntity*> WaitSelectEx(int count, TCaptureModeSet Capture);
    virtual std::vector<TEntity*> GetEntityList(const TClassInfo* AClass, const QString& hint, TCADCursor* cursor,
                                                bool multi);
    virtual void ClearLayer(const QString& layerName);
    virtual int GetLayerDeep(const QString& layerName);
    virtual void SetLayerDeep(const QString& layerName, int Id);
    virtual void ClearDrawToolState();
    virtual void SetBackGroundState(int state);
    virtual void DrawBackGround();
    virtual void InitialModifyTool();
    virtual void ShowFigure(TEntity* fg);
    virtual void PopModiyMemo(TEntity* entity);
    virtual void RedrawAll() { FormView(); }
    virtual void ShowAllClick();

    // Starts the named tool (case ignored); segTool names a chain's segment tool.
    void RunDrawTool(const QString& name, const QString& segTool = QString());
    // The tool of a command name, nil when none.
    TDrawToolBase* DrawTool(const QString& name) const;
    // Ends the in-place text editor (writes the text back).
    void CloseInputMemo();

    bool InDrawChain() const { return FChain != nullptr; }
    TDrawToolChain* Chain() const { return FChain; }
    TDocument* ActiveDocument() { return GetActiveDocument(); }
    const IModifyToolPtr& ModifyTool() const { return FModifyTool; }
    void SetModifyTool(const IModifyToolPtr& Value);
    int BackGroundState() const { return FBackgroundState; }
    int ShowState() const { return FShowState; }
    void SetShowState(int v) { FShowState = v; }
    bool UseBackGround() const { return FUseBackGround; }
    void SetUseBackGround(bool v) { FUseBackGround = v; }
    int SearchTxtPos() const { return FSearchTxtPos; }
    void SetSearchTxtPos(int v) { FSearchTxtPos = v; }
    QString InSearchText() const { return FInSearchText; }
    TRect* SearchRect() const { return FSearchRect; }
    QWidget* BzEditorWin() const { return FBzEditorWin; }
    TMText* CurEditBianZhu() const { return FCurEditBianZhu; }

    TOnBeforeAddEntity OnBeforeAddEntity;

protected:
    void AddToolEntry(const QString& name, TDrawToolBase* tool, int tag);
    bool LayerBits(TEntity* entity, bool& bit1, bool& bit2);
    void PasteEntities(const QList<TDataPacket*>& objs, const TVec2* offset);

    TDocument* FMyFigureMan = nullptr;
    std::map<QString, std::unique_ptr<TDrawToolBase>> FDrawTools;
    TDrawToolChain* FChain = nullptr;
    bool FInCloseInputMemo = false;
    TMText* FCurEditBianZhu = nullptr;
    QWidget* FBzEditorWin = nullptr;
    std::map<QString, int> FDrawLayerId;
    const TClassInfo* FEnSelectClass = nullptr;
    IModifyToolPtr FModifyTool;
    int FBackgroundState = 0;
    QString FInSearchText;
    int FSearchTxtPos = 0;
    TRect* FSearchRect = nullptr;
    int FShowState = 0;
    bool FUseBackGround = true;
};
