// The thumbnails of a drawing's model areas: TAreaImage binds a picture to an
// area (its check state says whether the area takes part in recognition) and
// TGraphicLibAreas reads the area previews the drawing cache wrote.
#pragma once

#include "GraphicLib.h"

class TModelArea;
class TDrawAttrib;

class TAreaImage : public TGraphicItemBmp {
public:
    // An empty 160 x 120 picture bound to the area.
    explicit TAreaImage(TModelArea* area);
    // The PNG stream, from its start, bound to the area.
    static std::shared_ptr<TAreaImage> CreateRes(TStream& pngStream, TModelArea* area);

    // Also the area's title.
    void SetCaption(const QString& v) override;
    // Also the area's lock (the opposite) and its refresh mark.
    void SetSelected(bool v) override;
    TModelArea* Area() const { return FArea; }

private:
    TAreaImage() = default;
    void Bind(TModelArea* area);

    TModelArea* FArea = nullptr;
};

class TGraphicLibAreas : public TGraphicLibBase {
public:
    TGraphicLibAreas(const QString& root, TDrawAttrib* areas);
    // Clears, then adds the preview of every shown area that has one.
    void Load(bool AutoCache) override;
    QString Root() const { return FRoot; }
    // The preview file of area number n (1-based); empty for a fingerprint
    // that is not 32 hexadecimal digits.
    QString ImageFileName(int n) const;

private:
    QString FRoot;
    TDrawAttrib* FAreas;
};

// Only a fingerprint of exactly 32 hexadecimal digits names cache files.
bool IsCacheFingerprint(const QString& fp);
