// TEntityUtils: class functions over entities and documents (ranges,
// thumbnails as 24-bit BMP, texts, block documents, selections, rectangle
// tests). TAutoCorrectTool closes small gaps in line drawings by moving loose
// line ends onto the lines they nearly meet.
#pragma once

#include "Document.h"

#include <QImage>
#include <functional>
#include <memory>

class TPoly;
class TPolyLine;

class TEntityUtils {
public:
    // The empty box grown by every entity's range.
    static TARect GetListRange(TObjList* List);
    static TARect GetEntitiesRange(const std::vector<TEntity*>& Entities);

    // Fills bmp (made 24-bit) with backGround and draws ents fitted inside a
    // margin of egSize pixels, every pen in rplColor.
    static void DrawEntitysBmp(QImage& bmp, const std::vector<TEntity*>& ents, int egSize, TColor backGround,
                               TColor rplColor);
    // A width x height thumbnail written at position 0 of tagstream as a
    // 24-bit BMP; returns the stream's size. ents must not be empty.
    static int GetEntitysImage(const std::vector<TEntity*>& ents, TStream& tagstream, int width, int height,
                               int egSize);
    static int GetEntityImage(TEntity* ent, TStream& tagstream, int width, int height, int egSize);
    // 0, nothing written, when blks has no block of that name.
    static int GetBlockImage(TBlocks* blks, const QString& blockName, TStream& tagstream, int width, int height);
    // The same images as Base64 text, 76 characters a line; empty when nothing was drawn.
    static QString GetEntityImageString(TEntity* ent, int width, int height, int egSize);
    static QString GetEntitysImageString(const std::vector<TEntity*>& ents, int width, int height, int egSize);
    static QString GetBlockImageString(TBlocks* blks, const QString& blockName, int width, int height);

    // Every text of the document, each followed by CR LF; with inChild also those inside collections.
    static QString GetAllText(TDocument* doc, bool inChild);
    // A new document holding copies of the reference's children; the caller owns it.
    static TDocument* CreateBlockDocument(TBlockReference* blk);
    // A new figure manager over the reference's own children; the caller owns
    // the manager, the children stay the reference's.
    static TFigureManager* CreateBlockManager(TBlockReference* blk);

    static bool InPoly(TPoly* poly, TEntity* ent);
    static bool IsRect(TPoly* poly);
    // A chain of four pieces that closes within eps.
    static bool IsRect(TPolyLine* poly, double eps);
    static void GetEntitiesInPoly(TDocument* doc, std::vector<TEntity*>& List, TPoly* poly, bool outside);
    static void GetEntitiesInRect(TDocument* doc, std::vector<TEntity*>& List, const TARect& rect, bool outside);
};

class TAutoCorrectTool;
using TBeforeCorrectNotify =
    std::function<void(TAutoCorrectTool* Sender, TEntity* Entity, TVec2 vertex, TVec2 target, bool& Correct)>;
using TAfterCorrectNotify =
    std::function<void(TAutoCorrectTool* Sender, TEntity* Entity, TVec2 vertex, TVec2 target)>;

class TAutoCorrectTool {
public:
    TAutoCorrectTool();

    // Only arcs, segments and polylines are taken, and nothing while DotEquSize >= LookSize.
    void AddLine(TEntity* Line);
    void Clear();
    int CorrectList(TObjList* SourceList, std::vector<TEntity*>* Corrected);
    int CorrectList(const std::vector<TEntity*>& SourceList, std::vector<TEntity*>* Corrected);
    // The number of lines corrected; they are appended to Corrected when given.
    int Correct(std::vector<TEntity*>* Corrected);
    bool CorrectEntity(TEntity* entity);
    // The nearest single crossing of entity's extension with another line near v.
    bool FindSnapPoint(TEntity* entity, const TVec2& v, TVec2& t);

    double LookSize() const { return FLookSize; }
    void SetLookSize(double v) { FLookSize = v; }
    double DotEquSize() const { return FDotEquSize; }
    void SetDotEquSize(double v) { FDotEquSize = v; }
    const std::vector<TEntity*>& Figures() const { return FFigures; }

    TBeforeCorrectNotify OnBeforeCorrect;
    TAfterCorrectNotify OnAfterCorrect;

private:
    bool Disabled() const { return FDotEquSize >= FLookSize; }

    std::vector<TEntity*> FFigures;
    std::shared_ptr<ISceneQueryer2D<TEntity>> FQueryer;
    double FLookSize = 300;
    double FDotEquSize = 1.0;
};
