// The model-area thumbnails of a .pvg package: the previews come from the
// package's "_image<N>.png" entries.
#pragma once

#include "GraphicLibAreas.h"

class TPVGFileReader;

class TGraphicLibPVG : public TGraphicLibBase {
public:
    // The thumbnails bind to Areas (the package's own attributes when nil);
    // a window passes its copy, which outlives the reader.
    explicit TGraphicLibPVG(TPVGFileReader* AFile, TDrawAttrib* Areas = nullptr);
    // Clears, then adds the preview of every shown area; an area whose image
    // the package lacks gets no thumbnail (logged).
    void Load(bool AutoCache) override;

private:
    TPVGFileReader* FPvgFile;
    TDrawAttrib* FAreas;
};
