/*
 * Keeps a whole drawing: its tables, its layouts, its default view and its entities. FEntities
 * holds the entities, and the figure list and index of the base class refer to the same objects,
 * so figures are emptied before entities are deleted. Single additions bind text styles and index
 * at once, while the loaders fill FEntities first and leave both jobs to FinishLoad. Text styles
 * are bound by name, so the tables have to be in place before the entities. Whole-drawing edits,
 * text search and block insertion build on these lists.
 */
#include "Document.h"

#include "ClassManager.h"
#include "LogUtils.h"
#include "StreamUtils.h"
#include "SysFuns.h"
#include "SysUtils.h"
#include "WindsorContainer.h"
#include "XMLUtils.h"

#include <QFileInfo>

#include <zlib.h>

KV_CLASS_IMPL(TDocument, TFigureManager) {}

// ---- TViewPosition2D

void TViewPosition2D::SaveToStream(TStream& stream) const
{
    // The fields carry no names in the stream, so this order is the format and LoadFromStream has
    // to read in the same one.
    WriteStreamDouble(stream, OriginX);
    WriteStreamDouble(stream, OriginY);
    WriteStreamDouble(stream, ViewSize);
    WriteStreamDouble(stream, ViewWidth);
}

void TViewPosition2D::LoadFromStream(TStream& stream)
{
    ReadStreamDouble(stream, OriginX);
    ReadStreamDouble(stream, OriginY);
    ReadStreamDouble(stream, ViewSize);
    ReadStreamDouble(stream, ViewWidth);
}

void TViewPosition2D::XMLEnCode(TXMLNode node) const
{
    WriteXMLAttrFloat(node, QStringLiteral("OriginX"), OriginX);
    WriteXMLAttrFloat(node, QStringLiteral("OriginY"), OriginY);
    WriteXMLAttrFloat(node, QStringLiteral("ViewSize"), ViewSize);
    WriteXMLAttrFloat(node, QStringLiteral("ViewWidth"), ViewWidth);
}

void TViewPosition2D::XMLDecode(TXMLNode node)
{
    OriginX = ReadXMLAttrFloat(node, QStringLiteral("OriginX"));
    OriginY = ReadXMLAttrFloat(node, QStringLiteral("OriginY"));
    ViewSize = ReadXMLAttrFloat(node, QStringLiteral("ViewSize"));
    ViewWidth = ReadXMLAttrFloat(node, QStringLiteral("ViewWidth"));
}

// One vanishing extent is enough to make the view empty, since such a view shows no area.
bool TViewPosition2D::IsEmpty() const { return std::abs(ViewSize) <= 1e-12 || std::abs(ViewWidth) <= 1e-12; }

// ---- TDocument

TDocument::TDocument() { RaiseVersion(DocumentVersion); }

TDocument::~TDocument()
{
    TFigureManager::ClearFigure();
    FEntities.Clear();
}

// Asks the OnLoading handler whether to go on. Without a handler, or when the handler leaves
// Cancel alone, loading continues.
bool TDocument::DoLoading()
{
    if (!OnLoading)
        return true;
    bool Cancel = false;
    OnLoading(this, Cancel);
    return !Cancel;
}

// Matches the box that covers everything and its inverted twin, the usual start value of a box
// grown point by point, which remains when no point was added. The limits are compared exactly, so
// a box that is merely huge does not match.
static bool IsInfiniteBox(const TARect& r)
{
    return (r.X1() == -1e100 && r.Y1() == -1e100 && r.X2() == 1e100 && r.Y2() == 1e100) ||
           (r.X1() == 1e100 && r.Y1() == 1e100 && r.X2() == -1e100 && r.Y2() == -1e100);
}

// An entity the document takes: not one of the two infinite boxes (logged).
static bool Takeable(TEntity* entity)
{
    const TARect r = entity->Range();
    if (!IsInfiniteBox(r))
        return true;
    TLogUtils::Error(QString(), QStringLiteral("AddEntity图元Range超界"),
                     entity->LayerName() + QLatin1Char(' ') + r.ToString());
    return false;
}

// On a null return the entity was not taken and still belongs to the caller, who has to delete it,
// as AssignFrom and InsertBlock do.
TEntity* TDocument::AddEntity(TEntity* entity)
{
    if (!Takeable(entity))
        return nullptr;
    FEntities.Add(entity);
    BindTextStyles(entity);
    return TFigureManager::AddEntity(entity);
}

// Unlike AddEntity, this takes over every entity passed in: a refused one is deleted here, so the
// caller's pointer to it is dead afterwards.
void TDocument::AddEntities(const TEntityList& Entities)
{
    TEntityList taken;
    taken.reserve(Entities.size());
    for (TEntity* e : Entities) {
        if (!Takeable(e)) {
            delete e;
            continue;
        }
        FEntities.Add(e);
        BindTextStyles(e);
        taken.push_back(e);
    }
    // The base gets the accepted entities in one call, after all of them are owned and have their
    // styles.
    TFigureManager::AddEntities(taken);
}

// The figure list and index drop the entity while it still exists; it is deleted last, and the
// caller's pointer is invalid from then on.
void TDocument::RemoveEntity(TEntity* entity)
{
    TFigureManager::RemoveEntity(entity);
    FEntities.Remove(entity);
    delete entity;
}

void TDocument::FreeOwnedEntities()
{
    // The figure list and the index refer to the owned entities: empty them first.
    TFigureManager::ClearFigure();
    FEntities.Clear();
}

// Deletes the entities as well, so code that wants to empty only the figure list has to call the
// base method by its qualified name.
void TDocument::ClearFigure() { FreeOwnedEntities(); }

void TDocument::Clear()
{
    TFigureManager::Clear();
    FFileName.clear();
    FFileVersion.clear();
    FBlocks.ClearItems();
    FLayers.ClearItems();
    FLineTypes.ClearItems();
    FTextStyles.ClearItems();
    FreeOwnedEntities();
    FLayouts.ClearItems();
    FDefaultView.Clear();
}

// Builds the figure list and index anew from FEntities. The base Clear is named explicitly because
// this class's own Clear would delete the very entities to be indexed.
void TDocument::AppendIndex()
{
    TFigureManager::Clear();
    for (TObject* o : FEntities)
        TFigureManager::AddEntity(static_cast<TEntity*>(o));
}

// Reaches entities nested at any depth, such as a block reference inside another one.
static void SetChangedDeep(TEntityCollectionBase* coll, bool Value)
{
    for (int i = 0; i < coll->GetEntityCount(); ++i) {
        TEntity* child = coll->GetEntity(i);
        child->SetChanged(Value);
        if (auto* sub = dynamic_cast<TEntityCollectionBase*>(child))
            SetChangedDeep(sub, Value);
    }
}

void TDocument::SetChanged(bool Value)
{
    TFigureManager::SetChanged(Value);
    for (TObject* o : FEntities)
        if (auto* coll = dynamic_cast<TEntityCollectionBase*>(o))
            SetChangedDeep(coll, Value);
}

// Points each text at this document's own style object, found by the name the text stores.
// Containers and the inner entity of a TDynEntity are followed recursively, so texts inside
// inserted blocks are bound too. FTextStyles has to be filled before this runs.
void TDocument::BindTextStyles(TEntity* entity)
{
    if (auto* t = dynamic_cast<TText*>(entity)) {
        t->SetTextStyle(relTextStyleObject(t->TextStyleName()));
    } else if (auto* mt = dynamic_cast<TMText*>(entity)) {
        mt->SetTextStyle(relTextStyleObject(mt->TextStyleName()));
    } else if (auto* coll = dynamic_cast<TEntityCollectionBase*>(entity)) {
        for (int i = 0; i < coll->GetEntityCount(); ++i)
            BindTextStyles(coll->GetEntity(i));
    } else if (auto* dyn = dynamic_cast<TDynEntity*>(entity)) {
        if (dyn->InnerEntity())
            BindTextStyles(dyn->InnerEntity());
    }
}

// Ends every load, also one that failed or was cancelled, so the entities read up to then are
// bound and indexed like the others. With FAutoAppendIndex off they stay out of the figure list
// until AppendIndex is called.
void TDocument::FinishLoad()
{
    for (TObject* o : FEntities) {
        auto* e = static_cast<TEntity*>(o);
        BindTextStyles(e);
        if (FAutoAppendIndex)
            TFigureManager::AddEntity(e);
    }
    SetChanged(true);
}

// LoadFromStream reads the parts back in this order. The tables come before the entities, and the
// two parts that depend on the version stand at the end.
void TDocument::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamString(stream, FFileName);
    WriteStreamString(stream, FFileVersion);
    FBlocks.SaveToStream(stream);
    FLayers.SaveToStream(stream);
    FLineTypes.SaveToStream(stream);
    FTextStyles.SaveToStream(stream);
    WritePacketList(stream, &FEntities);
    FDefaultView.SaveToStream(stream);
    FLayouts.SaveToStream(stream);
}

void TDocument::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    _ErrCount = 0;
    ReadStreamString(stream, FFileName);
    ReadStreamString(stream, FFileVersion);
    bool go = true;
    for (TDataList* table : std::initializer_list<TDataList*>{&FBlocks, &FLayers, &FLineTypes, &FTextStyles}) {
        go = DoLoading();
        if (!go)
            break;
        table->LoadFromStream(stream);
    }
    // Runs after a cancel too, so no entity of the previous drawing survives a load.
    FreeOwnedEntities();
    try {
        if (go) {
            const int32_t n = ReadStreamCount(stream, 2);  // each entity takes at least its id
            const double L = IndexCoordLimit;
            for (int32_t i = 0; i < n; ++i) {
                // The handler is asked before entities 0, 100, 200 and so on, which lets a long
                // load be cancelled without a call for each entity.
                if (i % 100 == 0 && !DoLoading()) {
                    go = false;
                    break;
                }
                TDataPacket* p = nullptr;
                try {
                    ReadPacketWithID(stream, p);
                } catch (...) {
                    // The reader may have created the object before it failed. p starts as null,
                    // so the delete is harmless when it had not.
                    delete p;
                    throw;
                }
                auto* e = dynamic_cast<TEntity*>(p);
                if (!e) {
                    // The name is fetched before the delete because the message needs it; a null
                    // packet gives an empty name.
                    QString name = p ? p->ClassName() : QString();
                    delete p;
                    throw EReadError(QStringLiteral("The drawing holds %1 where an entity belongs").arg(name));
                }
                // An entity reaching beyond the index's coordinate limit is dropped and counted in
                // _ErrCount, and the load goes on. The conditions are written as "inside", so a
                // range holding NaN fails them and is dropped as well.
                TARect r = e->Range();
                if (r.X1() >= -L && r.X2() <= L && r.Y1() >= -L && r.Y2() <= L) {
                    FEntities.Add(e);
                } else {
                    delete e;
                    ++_ErrCount;
                }
            }
        }
        if (go) {
            go = DoLoading();
            // The default view is read from version 1010 on, the layouts only above it: a 1010
            // stream has a view but no layouts, a 1009 stream has neither.
            if (go && FLoadVersion >= 1010)
                FDefaultView.LoadFromStream(stream);
        }
        if (go) {
            go = DoLoading();
            if (go && FLoadVersion > 1010)
                FLayouts.LoadFromStream(stream);
        }
    } catch (...) {
        // What was read before the error is made usable first, then the caller still gets the
        // error.
        FinishLoad();
        throw;
    }
    FinishLoad();
}

void TDocument::SaveToCompressStream(TStream& stream)
{
    TMemoryStream plain;
    SaveToStream(plain);
    // compressBound gives the worst-case size for the buffer. compress2 then overwrites bound with
    // the true packed size, which is what gets written.
    uLongf bound = compressBound(static_cast<uLong>(plain.Size()));
    QByteArray packed(static_cast<qsizetype>(bound), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &bound, reinterpret_cast<const Bytef*>(plain.Memory()),
                  static_cast<uLong>(plain.Size()), Z_BEST_SPEED) != Z_OK)
        throw Exception(QStringLiteral("The drawing could not be compressed"));
    // The packed length goes first so that the reader knows how many bytes belong to the drawing.
    WriteStreamInteger(stream, static_cast<int32_t>(bound));
    stream.WriteBuffer(packed.constData(), static_cast<int64_t>(bound));
}

void TDocument::LoadFromCompressStream(TStream& stream)
{
    const int32_t size = ReadStreamInteger(stream);
    // A length of zero or less returns before anything is cleared, so the document keeps its
    // present content.
    if (size <= 0)
        return;
    // Tested before a buffer of that size is allocated.
    stream.CheckRemaining(size);
    QByteArray packed(size, Qt::Uninitialized);
    stream.ReadBuffer(packed.data(), size);

    // deflate expands at most about 1032 to 1: more output means a corrupt stream
    const int64_t limit = static_cast<int64_t>(size) * 1032 + 65536;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw Exception(QStringLiteral("The compressed drawing could not be read"));
    z.next_in = reinterpret_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(size);
    TMemoryStream plain;
    std::vector<char> block(65536);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(block.data());
        z.avail_out = static_cast<uInt>(block.size());
        rc = inflate(&z, Z_NO_FLUSH);
        const int64_t got = static_cast<int64_t>(block.size() - z.avail_out);
        // An empty block is accepted only together with the end mark; otherwise the input ran out
        // early and the loop would never finish. The size test comes before the block is stored:
        // 1000 packed bytes may grow to 1000 * 1032 + 65536 = 1097536 bytes.
        if ((rc != Z_OK && rc != Z_STREAM_END) || (got == 0 && rc != Z_STREAM_END) || plain.Size() + got > limit) {
            inflateEnd(&z);
            throw EReadError(QStringLiteral("The compressed drawing is corrupt"));
        }
        plain.WriteBuffer(block.data(), got);
    }
    inflateEnd(&z);
    // Writing left the position at the end, and LoadFromStream reads from the current position.
    plain.SetPosition(0);
    LoadFromStream(plain);
}

void TDocument::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("FileName"), FFileName);
    WriteXMLText(XMLNode, QStringLiteral("FileVersion"), FFileVersion);
    WriteXMLPacket(XMLNode, QStringLiteral("Blocks"), &FBlocks);
    WriteXMLPacket(XMLNode, QStringLiteral("Layers"), &FLayers);
    WriteXMLPacket(XMLNode, QStringLiteral("LineTypes"), &FLineTypes);
    WriteXMLPacket(XMLNode, QStringLiteral("TextStyles"), &FTextStyles);
    if (FEntities.Count() > 0)
        XMLEnCodePacketList(XMLNode, QStringLiteral("figures"), &FEntities);
    FDefaultView.XMLEnCode(XMLNode);
    WriteXMLPacket(XMLNode, QStringLiteral("Layouts"), &FLayouts);
}

void TDocument::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    FFileName = ReadXMLText(XMLNode, QStringLiteral("FileName"));
    FFileVersion = ReadXMLText(XMLNode, QStringLiteral("FileVersion"));
    ReadXMLPacket(XMLNode, QStringLiteral("Blocks"), &FBlocks);
    ReadXMLPacket(XMLNode, QStringLiteral("Layers"), &FLayers);
    ReadXMLPacket(XMLNode, QStringLiteral("LineTypes"), &FLineTypes);
    ReadXMLPacket(XMLNode, QStringLiteral("TextStyles"), &FTextStyles);
    // The old entities go only after the new tables are read; the new ones are bound to those
    // tables in FinishLoad.
    FreeOwnedEntities();
    try {
        XMLDecodePacketList(XMLNode, QStringLiteral("figures"), &FEntities, TEntity::StaticClass());
        FDefaultView.XMLDecode(XMLNode);
        ReadXMLPacket(XMLNode, QStringLiteral("Layouts"), &FLayouts);
    } catch (...) {
        FinishLoad();
        throw;
    }
    FinishLoad();
}

// Copies everything but the entities. Callers free their old entities before and add copies after,
// so that AddEntity binds each copy to the styles copied here.
void TDocument::AssignTables(TDocument* doc)
{
    FFileName = doc->FFileName;
    FFileVersion = doc->FFileVersion;
    FBlocks.AssignFrom(&doc->FBlocks);
    FLayers.AssignFrom(&doc->FLayers);
    FLineTypes.AssignFrom(&doc->FLineTypes);
    FTextStyles.AssignFrom(&doc->FTextStyles);
    FDefaultView = doc->FDefaultView;
    FLayouts.AssignFrom(&doc->FLayouts);
}

void TDocument::AssignFrom(TDataPacket* sou)
{
    TFigureManager::AssignFrom(sou);
    // The self test matters: without it, assigning a document to itself would delete the entities
    // it is about to copy.
    if (auto* doc = dynamic_cast<TDocument*>(sou); doc && doc != this) {
        FreeOwnedEntities();
        AssignTables(doc);
        for (TObject* o : doc->FEntities) {
            TEntity* copy = NewCopy(static_cast<TEntity*>(o));
            if (!AddEntity(copy))
                delete copy;
        }
    }
    SetChanged(true);
}

// Copies the tables whole but only the entities that meet the range. doc has to be another
// document, because the own entities are freed before doc is queried.
void TDocument::AssignFromByRange(TDocument* doc, const TARect& range)
{
    TDataPacket::AssignFrom(doc);
    FreeOwnedEntities();
    AssignTables(doc);
    TEntityList candidates;
    doc->QueryEntityWithBlock(range, candidates);
    for (TEntity* e : candidates) {
        // The query only delivers candidates; this test on the entity itself decides.
        if (!e->InBox(range))
            continue;
        TEntity* copy = NewCopy(e);
        if (!AddEntity(copy))
            delete copy;
    }
    SetChanged(true);
}

bool TDocument::Open(const QString& FileName, bool clearBlks)
{
    if (!QFileInfo::exists(FileName))
        return false;
    if (auto conv = GlobalContainer()->ResolveAs<ICADConverter>())
        conv->TransFromDWG(FileName, this, clearBlks, true);
    // Forces the next Range call to measure the new content instead of returning a stored box.
    FRangeChanged = true;
    Range();
    SetChanged(true);
    return true;
}

template <class Op>
void TDocument::ChangeAll(bool enUndo, Op op)
{
    if (enUndo) {
        // Works on a copy of the list, so the loop does not depend on what UpdateEntity does to
        // FFigures.
        const TEntityList figures = FFigures;
        for (TEntity* e : figures) {
            std::unique_ptr<TEntity> copy(NewCopy(e));
            op(copy.get());
            // The original is updated from a changed copy, so UpdateEntity sees both the old and
            // the new state. The copy stays owned here and is freed after each pass.
            UpdateEntity(e, copy.get());
        }
    } else {
        for (TEntity* e : FFigures)
            op(e);
        // The entities were changed in place behind the index's back, so it has to be rebuilt from
        // their new positions.
        FQueryer->Rebuild();
    }
    SetChanged(true);
    FRangeChanged = true;
}

void TDocument::Move(const TVec2& v, bool enUndo)
{
    // Skipped only when both parts are negligible: (0, 0.5) still moves the drawing, (0.000001, 0)
    // does not.
    if (std::abs(v.X) <= 1e-5 && std::abs(v.Y) <= 1e-5)
        return;
    ChangeAll(enUndo, [&](TEntity* e) { e->Move(v); });
}

void TDocument::Rotate(const TVec2& center, double angle, bool enUndo)
{
    ChangeAll(enUndo, [&](TEntity* e) { e->Rotate(center, angle); });
}

void TDocument::TranslateOriginalTo(const TVec2& newOrig, bool enUndo)
{
    if (std::abs(newOrig.X) <= 1e-5 && std::abs(newOrig.Y) <= 1e-5)
        return;
    ChangeAll(enUndo, [&](TEntity* e) { e->TranslateOriginalTo(newOrig); });
}

// A linear search through the figure list: the first match wins, and an entity that is not indexed
// is not found.
TEntity* TDocument::FindByHandle(const QString& text) const
{
    for (TEntity* e : FFigures)
        if (e->Handle() == text)
            return e;
    return nullptr;
}

void TDocument::SearchEntity(TEntity* e, const QString& pattern, bool IngCase, bool IncludeBlock,
                             std::vector<TEntity*>& List)
{
    // Leaving here for a hidden block reference also hides all texts inside it from the search.
    if (e->LightOff() || e->Status() == esHide)
        return;
    QString text;
    bool isText = true;
    if (auto* t = dynamic_cast<TText*>(e))
        text = t->Text();
    else if (auto* mt = dynamic_cast<TMText*>(e))
        text = mt->Text();
    else
        isText = false;
    if (isText) {
        // Only the text is converted here; SearchText has already put the pattern in upper case.
        if (IngCase)
            text = text.toUpper();
        if (MatchLikePattern(text, pattern))
            List.push_back(e);
    } else if (auto* ref = dynamic_cast<TBlockReference*>(e); ref && IncludeBlock) {
        // A hit inside a block adds the nested text itself to List, not the reference that holds
        // it.
        for (int i = 0; i < ref->GetEntityCount(); ++i)
            SearchEntity(ref->GetEntity(i), pattern, IngCase, IncludeBlock, List);
    }
}

int TDocument::SearchText(std::vector<TEntity*>& List, const QString& Key, int SchType, bool IngCase,
                          bool IncludeBlock, const QString& ExcludeLayer)
{
    List.clear();
    const QString key = IngCase ? Key.toUpper() : Key;
    QString pattern;
    // For the key "AB", 0 gives "%AB%" (contains), 2 gives "AB%" (starts with), 3 gives "%AB"
    // (ends with), and other values give "AB" for the whole text.
    switch (SchType) {
    case 0: pattern = QLatin1Char('%') + key + QLatin1Char('%'); break;
    case 2: pattern = key + QLatin1Char('%'); break;
    case 3: pattern = QLatin1Char('%') + key; break;
    default: pattern = key; break;
    }
    for (TObject* o : FEntities) {
        auto* e = static_cast<TEntity*>(o);
        // The excluded layer and the esNormal status are tested on top-level entities only; nested
        // ones face just the visibility test in SearchEntity.
        if ((ExcludeLayer.isEmpty() || e->LayerName() != ExcludeLayer) && e->Status() == esNormal)
            SearchEntity(e, pattern, IngCase, IncludeBlock, List);
    }
    return static_cast<int>(List.size());
}

// Returns null when no block has that name or the document refuses the new reference; otherwise
// the document owns the result.
TBlockReference* TDocument::InsertBlock(const TVec2& InsertionPoint, const QString& Name, double Xscale,
                                        double Yscale, double Rotation)
{
    TBlock* blk = FBlocks.FindName(Name);
    if (!blk)
        return nullptr;
    auto* ref = new TBlockReference();
    try {
        ref->AssignFrom(blk);
        ref->SetName(Name);
        ref->SetXScale(Xscale);
        ref->SetYScale(Yscale);
        ref->SetRotation(Rotation);
        // Shifts the copied content so that the block's origin lands on the insertion point:
        // origin (10, 5) and insertion point (100, 50) give a move by (90, 45).
        ref->Move(InsertionPoint - blk->Origin());
        ref->SetPosition(InsertionPoint);
    } catch (...) {
        delete ref;
        throw;
    }
    if (!AddEntity(ref)) {
        delete ref;
        return nullptr;
    }
    return ref;
}
