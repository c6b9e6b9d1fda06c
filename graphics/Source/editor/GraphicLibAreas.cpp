/*
 * Ties thumbnails to the model areas of a drawing and fills a library with them from preview files
 * in a cache folder. Load walks the areas, works out each file name from the drawing's fingerprint
 * and the area's number, and adds an item bound to that area. From then on, caption and check
 * state changes on the item are written through to the area. The items keep a plain pointer to the
 * area, so the areas have to outlive them.
 */
#include "GraphicLibAreas.h"

#include "DrawIntf.h"
#include "LogUtils.h"
#include "Paths.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {
const QString kLogAction = QStringLiteral("GraphicLibAreas");
} // namespace

// ---------------------------------------------------------------- TAreaImage

TAreaImage::TAreaImage(TModelArea* area) : TGraphicItemBmp(nullptr, 160, 120, QString(), QString()) { Bind(area); }

std::shared_ptr<TAreaImage> TAreaImage::CreateRes(TStream& pngStream, TModelArea* area)
{
    std::shared_ptr<TAreaImage> item(new TAreaImage());
    item->SetPng(pngStream);
    item->Bind(area);
    return item;
}

void TAreaImage::Bind(TModelArea* area)
{
    // Copies the area's state into the fields directly instead of through the setters, which would
    // write back to the area and set its refresh mark. The area must not be null here.
    FArea = area;
    FCaption = area->Title;
    FHints.clear();
    FId = area->UniqIDStr();
    // The check state is the opposite of the lock: an unlocked area shows as selected.
    FSelected = !area->Locked;
    area->SetNeedRefreshLock(false);
}

void TAreaImage::SetCaption(const QString& v)
{
    TGraphicItemBmp::SetCaption(v);
    if (FArea)
        FArea->Title = v;
}

void TAreaImage::SetSelected(bool v)
{
    TGraphicItemBmp::SetSelected(v);
    if (FArea) {
        FArea->Locked = !v;
        FArea->SetNeedRefreshLock(true);
    }
}

// ---------------------------------------------------------------- TGraphicLibAreas

bool IsCacheFingerprint(const QString& fp)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return re.match(fp).hasMatch();
}

TGraphicLibAreas::TGraphicLibAreas(const QString& root, TDrawAttrib* areas) : FRoot(root), FAreas(areas)
{
    // An empty root stays empty, which makes the cache folder a relative path rather than one at
    // the file system root.
    if (!FRoot.isEmpty() && !FRoot.endsWith(QLatin1Char('/')) && !FRoot.endsWith(QLatin1Char('\\')))
        FRoot += QLatin1Char('/');
}

QString TGraphicLibAreas::ImageFileName(int n) const
{
    // The number is taken modulo 10000 and padded to four digits: 7 gives "_0007.png" and 10003
    // gives "_0003.png".
    if (!FAreas || !IsCacheFingerprint(FAreas->Fingerprint))
        return {};
    // the same spelling the drawing cache writes its previews under
    return SharedFileName(FRoot + QStringLiteral("Cache"), FAreas->Fingerprint + QLatin1Char('_') +
                                                               QStringLiteral("%1").arg(n % 10000, 4, 10, QLatin1Char('0')) +
                                                               QStringLiteral(".png"));
}

void TGraphicLibAreas::Load(bool)
{
    Clear();
    if (!FAreas)
        return;
    // The fingerprint comes with the attribute record, also from the cloud:
    // anything but a plain fingerprint could point the name out of the cache.
    if (!IsCacheFingerprint(FAreas->Fingerprint)) {
        TLogUtils::Warn(QString(), kLogAction,
                        QStringLiteral("fingerprint is no cache key, no thumbnails: %1").arg(FAreas->Fingerprint.left(80)));
        return;
    }
    TModelAreaList* list = FAreas->Areas();
    for (int i = 0; i < list->Count(); ++i) {
        TModelArea* area = list->Items(i);
        if (area->DisDisplay())
            continue;
        // Numbers count hidden areas too: if the second of three is hidden, the third still reads
        // image 3.
        const QString fileName = ImageFileName(i + 1);
        if (!QFileInfo::exists(fileName)) {
            TLogUtils::Warn(QString(), kLogAction, QStringLiteral("area %1 has no image: %2").arg(i + 1).arg(fileName));
            continue;
        }
        // One bad area costs its own thumbnail, not the drawing's whole list.
        try {
            TFileStream fs(fileName, fmOpenRead | fmShareDenyWrite);
            // The item copies the bytes, so the file can close at the end of this block. An id
            // already in the library makes Add throw, and that area is skipped as well.
            Add(TAreaImage::CreateRes(fs, area));
        } catch (const Exception& e) {
            TLogUtils::Warn(QString(), kLogAction, QStringLiteral("area %1 skipped: %2").arg(i + 1).arg(e.Message()));
        }
    }
}
