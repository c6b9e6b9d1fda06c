// TCADConverter: opens a drawing file through the reader helper and rewrites
// the raw result into a flat, drawable document (blocks expanded, hatches and
// fills as polygons, frozen and closed layers dropped, layouts flattened).
#pragma once

#include "CadReadProcess.h"
#include "Document.h"
#include "MiddleEntities.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class TPoly;
class TRect;
class TDimension;

class TCADConverter : public TObject, public ICADConverter {
    KV_CLASS(TCADConverter)
public:
    TCADConverter();
    ~TCADConverter() override;

    void TransFromDWG(const QString& CADFilePath, TDocument* document, bool clearBlks, bool loadTZ) override;

    // Tests set these; the defaults come from the settings.
    TCadReadSetup Setup;
    TCadReadLimits Limits;
    // Most nested insertions and most entities made by expansion.
    int MaxInsertDepth = 64;
    int64_t MaxExpandedEntities = 20000000;

    // The rewriting steps on a raw document already in document (public for tests).
    void Rewrite(TDocument* document);

private:
    bool LoadStep(const QString& path, bool loadTZ);
    void ResetState();
    void PrepareBlock(TBlock* block);
    void ConvertTopLevel(TEntity* e, TEntityCollection* target, bool toDocument);
    TEntity* Convert(TEntity* e, const TByteColor& layerColor, const TByteColor& entColor, const QString& desc);
    TEntity* ExpandInsert(TBlockReference* r, const TByteColor& a, const TByteColor& b, const QString& d);
    TEntity* ExpandDimension(TDimension* dim, const TByteColor& a, const TByteColor& b, const QString& d);
    void AddBlockContent(TEntityCollection* c, TBlock* block, const TByteColor& a, const TByteColor& b,
                         const QString& d);
    bool ClipPasses(TEntity* e);
    void AddViewportContent(TLayout* layout, TViewPort* v);
    // Moves the outside end points of surviving segments and arcs onto the paper window.
    void TrimToWindow(TRect& window, TEntity* copy);
    TLayer* LayerOf(const QString& name);
    void ApplyTransform(TEntity* e, const TTransFactor& t);
    void ApplyStack(TEntity* e, const std::vector<TTransFactor>& stack);

    TDocument* FDoc = nullptr;
    TLayer* FCurLayer = nullptr;
    std::map<QString, TBlock*> FBlockDict;
    std::map<QString, TLayer*> FLayerDict;
    std::map<QString, std::unique_ptr<TPoly>> FClipPtsDict;
    std::vector<TTransFactor> FTrans;
    std::vector<TPoly*> FClips;
    std::vector<int> FClipTranIndexs;
    bool FIsTranLayloutModelData = false;
    std::set<QString> FExpanding;
    // The insertion being expanded and the layer its layer-0 content takes
    // (the innermost insertion on a named layer; nil at the top).
    TBlockReference* FInsertRef = nullptr;
    TLayer* FInsertLayer = nullptr;
    // The line weights (hundredths of a millimetre) the content being expanded
    // takes by block (its insertion's or dimension's) and, on layer 0, by layer.
    int FByBlockWeight = 0;
    int FLayer0Weight = 0;
    int64_t FExpanded = 0;
    bool FCapLogged = false;
    // TransFromDWG indexes the model once it has moved it (without viewports to fill,
    // nothing looks it up before): the entities to index, in the drawing's order.
    bool FDeferIndex = false;
    bool FDeferredIndex = false;
    std::vector<TEntity*> FDeferred;
    static bool InsideIndexLimit(const TARect& r);
    void IndexDeferred();
};

// Registers the converter ("CADConverter", transient) and the intermediate classes.
void RegisterCADConverter();

// Asks ("警告") whether to open the drawing without the external references it
// names that were not found; false when the user says no. Closing the box goes on.
bool AskGoOnWithoutReferences(const QString& drawing, const QStringList& references);
