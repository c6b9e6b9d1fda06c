/*
 * Fills a thumbnail library from the images inside a package. Load picks the attribute record,
 * walks its areas and binds one picture to each shown area that has an image. Attributes handed in
 * by the caller take precedence over the reader's own, and the items point into whichever record
 * was used.
 */
#include "GraphicLibPVG.h"

#include "DrawIntf.h"
#include "LogUtils.h"
#include "PvgPackage.h"

TGraphicLibPVG::TGraphicLibPVG(TPVGFileReader* AFile, TDrawAttrib* Areas) : FPvgFile(AFile), FAreas(Areas) {}

void TGraphicLibPVG::Load(bool)
{
    Clear();
    if (!FPvgFile)
        return;
    TDrawAttrib* attrib = FAreas ? FAreas : FPvgFile->DrawAttrib();
    TModelAreaList* list = attrib->Areas();
    for (int i = 0; i < list->Count(); ++i) {
        TModelArea* area = list->Items(i);
        if (area->DisDisplay())
            continue;
        // one bad or missing image costs that thumbnail, not the list
        try {
            // Hidden areas keep their number, so images stay matched to areas by position in the
            // list.
            TStream* png = FPvgFile->GetImageStream(i + 1);
            if (!png) {
                TLogUtils::Warn(QString(), QStringLiteral("GraphicLibPVG"),
                                QStringLiteral("area %1 has no image in the package").arg(i + 1));
                continue;
            }
            Add(TAreaImage::CreateRes(*png, area));
        } catch (const Exception& e) {
            TLogUtils::Warn(QString(), QStringLiteral("GraphicLibPVG"),
                            QStringLiteral("area %1 skipped: %2").arg(i + 1).arg(e.Message()));
        }
    }
}
