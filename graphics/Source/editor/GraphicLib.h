// Thumbnail items and libraries: a graphic item is one picture with an id,
// caption, hint and check state, kept as PNG bytes until drawn; a graphic
// library is an indexed list of items filled on demand.
#pragma once

#include "Classes.h"
#include "SysUtils.h"
#include "Types.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

class IStreamPersist {
public:
    virtual ~IStreamPersist() = default;
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
};

class IGraphicItem : public IStreamPersist {
public:
    static constexpr const char* IIDText = "{D03F3190-6CC0-41C1-9801-E604B1B03886}";
    // Draws the picture stretched into Rect (Right and Bottom outside).
    virtual void Draw(QPainter& Canvas, const Types::TRect& Rect) = 0;
    virtual QString Id() = 0;
    virtual QString Hints() = 0;
    virtual QString Caption() = 0;
    virtual void SetCaption(const QString& v) = 0;
    virtual bool Compressed() = 0;
    virtual void SetCompressed(bool v) = 0;
    virtual bool Selected() = 0;
    virtual void SetSelected(bool v) = 0;
    virtual int State() = 0;
    virtual void SetState(int v) = 0;
};
using IGraphicItemPtr = std::shared_ptr<IGraphicItem>;

class IGraphicLib {
public:
    static constexpr const char* IIDText = "{A9B2F554-3DB9-4B6C-83C8-5209908F0937}";
    virtual ~IGraphicLib() = default;
    virtual void Clear() = 0;
    virtual void Load(bool AutoCache) = 0;
    // nil when absent.
    virtual IGraphicItemPtr GetItemById(const QString& Id) = 0;
    virtual int Count() = 0;
    virtual IGraphicItemPtr GetItems(int index) = 0;
    virtual QString Filter() = 0;
    virtual void SetFilter(const QString& v) = 0;
};
using IGraphicLibPtr = std::shared_ptr<IGraphicLib>;

// Raised by Add for an id already in the library.
KORVANE_EXCEPTION(EGraphicLibError, Exception)

class TGraphicItemBase : public IGraphicItem {
public:
    // A new GUID text (with braces) on first read when empty.
    QString Id() override;
    QString Hints() override { return FHints; }
    QString Caption() override { return FCaption; }
    void SetCaption(const QString& v) override { FCaption = v; }
    bool Compressed() override { return false; }
    void SetCompressed(bool) override {}
    bool Selected() override { return FSelected; }
    void SetSelected(bool v) override { FSelected = v; }
    int State() override { return FState; }
    void SetState(int v) override { FState = v; }

protected:
    QString FId;
    QString FCaption;
    QString FHints;
    bool FSelected = false;
    int FState = 0;
};

// A picture held either as a 24-bit bitmap or as PNG bytes, never both.
class TGraphicItemBmp : public TGraphicItemBase {
public:
    // A Width x Height bitmap; Grp, when given, is stretched over it.
    TGraphicItemBmp(const QImage* Grp, int Width, int Height, const QString& Caption, const QString& Hints);
    // The whole PNG stream, from its start, kept as bytes.
    static std::shared_ptr<TGraphicItemBmp> CreatePng(TStream& pngStream, const QString& Caption,
                                                      const QString& Hints);

    // Decodes the PNG bytes first when only they are held.
    QImage& Bitmap();
    bool Compressed() override { return !FBitmap.has_value(); }
    // Encodes the bitmap as PNG and lets it go; nothing without a bitmap.
    void SetCompressed(bool v) override;
    void Draw(QPainter& Canvas, const Types::TRect& Rect) override;
    // One PNG image: its chunks up to IEND.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    const QByteArray& BufStream() const { return FBufStream; }

protected:
    TGraphicItemBmp() = default;
    void SetPng(TStream& pngStream);

    std::optional<QImage> FBitmap;
    QByteArray FBufStream;
};

class TGraphicLibBase : public IGraphicLib {
public:
    // Raises "图形ID重复" when the id is already present.
    void Add(const IGraphicItemPtr& Item);
    void Clear() override;
    void Load(bool) override {}
    IGraphicItemPtr GetItemById(const QString& Id) override;
    int Count() override { return static_cast<int>(FGrpList.size()); }
    IGraphicItemPtr GetItems(int index) override;
    QString Filter() override { return {}; }
    void SetFilter(const QString&) override {}

protected:
    std::vector<IGraphicItemPtr> FGrpList;
    QHash<QString, IGraphicItemPtr> FGrpIndex;
};

// PNG bytes of one image read from the stream's position (chunks up to IEND).
QByteArray ReadPngBytes(TStream& stream);
