// TDocument: a whole drawing. It owns its entities and tables, stores itself
// in binary, zlib-compressed and XML form, and opens drawing files through the
// registered converter service.
#pragma once

#include "DrawTables.h"
#include "FigureManager.h"

#include <functional>

class TDocument;
class TRect;
class TArc;

// The drawing converter of the import, registered in the service container
// under "CADConverter". It clears the document and fills it from the file.
class ICADConverter : public virtual IInterface {
    KV_INTERFACE(ICADConverter, IInterface, "{9CAB1FF0-6F71-4210-A56B-8D991E2E5D63}")
public:
    virtual void TransFromDWG(const QString& CADFilePath, TDocument* document, bool clearBlks, bool loadTZ) = 0;
};

struct TViewPosition2D {
    double OriginX = 0;
    double OriginY = 0;
    double ViewSize = 0;
    double ViewWidth = 0;

    void Clear() { *this = TViewPosition2D(); }
    void AssignFrom(const TViewPosition2D& v) { *this = v; }
    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TStream& stream);
    void XMLEnCode(TXMLNode node) const;
    void XMLDecode(TXMLNode node);
    bool IsEmpty() const;
};

struct TTxSearchPara {
    int32_t CurPos = 0;
    QString Key;
    int32_t FsType = 0;
    int32_t NrType = 0;
    int32_t RetPos = 0;
    bool Down = false;
    bool IngCase = false;
};

// Cancel set by the handler stops the load.
using TLoadProcessEnvent = std::function<void(TObject* Sender, bool& Cancel)>;

class TDocument : public TFigureManager {
    KV_CLASS(TDocument)
public:
    static constexpr int32_t DocumentVersion = 1011;

    TDocument();
    ~TDocument() override;

    virtual bool DoLoading();

    // nil, and the entity not taken, when its range is one of the two infinite boxes.
    TEntity* AddEntity(TEntity* entity) override;
    // Those AddEntity would not take are freed.
    void AddEntities(const TEntityList& Entities) override;
    void RemoveEntity(TEntity* entity) override;
    void ClearFigure() override;
    void SetChanged(bool Value) override;
    void AddEntityIndex(TEntity* entity) { TFigureManager::AddEntity(entity); }
    void RemoveEntityIndex(TEntity* entity) { TFigureManager::RemoveEntity(entity); }
    // The figure list and index rebuilt from the owned entities.
    void AppendIndex();

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void AssignFromByRange(TDocument* doc, const TARect& range);
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToCompressStream(TStream& stream);
    void LoadFromCompressStream(TStream& stream);
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    // False when the file does not exist.
    bool Open(const QString& FileName, bool clearBlks);

    void Move(const TVec2& v, bool enUndo);
    void Rotate(const TVec2& center, double angle, bool enUndo);
    void TranslateOriginalTo(const TVec2& newOrig, bool enUndo);
    TEntity* FindByHandle(const QString& text) const;

    // Fills List with the texts that match Key: SchType 0 contains, 2 begins
    // with, 3 ends with, any other the whole text. Returns List's count.
    int SearchText(std::vector<TEntity*>& List, const QString& Key, int SchType, bool IngCase, bool IncludeBlock,
                   const QString& ExcludeLayer);
    // A reference to the named block placed at InsertionPoint; the scales and
    // the rotation are recorded only. nil when there is no such block.
    TBlockReference* InsertBlock(const TVec2& InsertionPoint, const QString& Name, double Xscale, double Yscale,
                                 double Rotation);
    // These build figure kinds, so they are defined with them in the figures library.
    TRect* AddRect(const TVec2& p1, const TVec2& p2, double angle);
    TRect* AddRect(const TVec2& p1, double width, double height, double angle);
    TArc* AddArc(const TVec2& center, double radius, double startAngle, double SweepAngle);

    void AddBlock(TBlock* item) { FBlocks.Add(item); }
    void AddLayer(TLayer* item) { FLayers.Add(item); }
    void AddLineType(TLineType* item) { FLineTypes.Add(item); }
    void AddTextStyle(TTextStyle* item) { FTextStyles.Add(item); }
    void RemoveBlock(TBlock* item) { FBlocks.Remove(item); }
    void RemoveLayer(TLayer* item) { FLayers.Remove(item); }
    void RemoveLineType(TLineType* item) { FLineTypes.Remove(item); }
    void RemoveTextStyle(TTextStyle* item) { FTextStyles.Remove(item); }
    void ClearBlock() { FBlocks.ClearItems(); }
    void ClearLayer() { FLayers.ClearItems(); }
    void ClearLineType() { FLineTypes.ClearItems(); }
    void ClearTextStyle() { FTextStyles.ClearItems(); }
    TLayer* relLayerObject(const QString& name) const { return FLayers.FindName(name); }
    TLineType* relLineTypeObject(const QString& name) const { return FindNamedItem<TLineType>(&FLineTypes, name); }
    TTextStyle* relTextStyleObject(const QString& name) const
    {
        return FindNamedItem<TTextStyle>(&FTextStyles, name);
    }

    QString FileName() const { return FFileName; }
    void SetFileName(const QString& v) { FFileName = v; }
    QString FileVersion() const { return FFileVersion; }
    void SetFileVersion(const QString& v) { FFileVersion = v; }
    TBlocks& Blocks() { return FBlocks; }
    TLayers& Layers() { return FLayers; }
    TLineTypes& LineTypes() { return FLineTypes; }
    TTextStyles& TextStyles() { return FTextStyles; }
    TLayoutList& Layouts() { return FLayouts; }
    int BlockCount() const { return FBlocks.Count(); }
    int LayerCount() const { return FLayers.Count(); }
    int LineTypeCount() const { return FLineTypes.Count(); }
    int TextStyleCount() const { return FTextStyles.Count(); }
    TBlock* GetBlock(int i) const { return FBlocks.Block(i); }
    TLayer* GetLayer(int i) const { return FLayers.Layer(i); }
    TLineType* GetLineType(int i) const { return static_cast<TLineType*>(FLineTypes.Items(i)); }
    TTextStyle* GetTextStyle(int i) const { return static_cast<TTextStyle*>(FTextStyles.Items(i)); }
    TObjList& Entities() { return FEntities; }
    TViewPosition2D& DefaultView() { return FDefaultView; }
    TObject* OwnerTable() const { return FOwnerTable; }
    void SetOwnerTable(TObject* v) { FOwnerTable = v; }
    bool AutoAppendIndex() const { return FAutoAppendIndex; }
    void SetAutoAppendIndex(bool v) { FAutoAppendIndex = v; }
    int LoadErrCount() const { return _ErrCount; }

    TLoadProcessEnvent OnLoading;

protected:
    // Text styles of texts bound to this document's table, through collections and wrappers.
    void BindTextStyles(TEntity* entity);
    // Binds and (with AutoAppendIndex) indexes every owned entity; marks changed.
    void FinishLoad();
    void FreeOwnedEntities();
    void AssignTables(TDocument* doc);
    template <class Op>
    void ChangeAll(bool enUndo, Op op);
    void SearchEntity(TEntity* e, const QString& pattern, bool IngCase, bool IncludeBlock,
                      std::vector<TEntity*>& List);

    QString FFileName;
    QString FFileVersion;
    TBlocks FBlocks;
    TLayers FLayers;
    TLineTypes FLineTypes;
    TTextStyles FTextStyles;
    TObjList FEntities;
    TViewPosition2D FDefaultView;
    TObject* FOwnerTable = nullptr;
    bool FAutoAppendIndex = true;
    int _ErrCount = 0;
    TLayoutList FLayouts;
};
