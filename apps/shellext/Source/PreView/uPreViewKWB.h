// The cost-file viewer: the page of the first record, saved as "Kwb.html" in
// the client's template folder and shown from there; without a record, a page
// that says so.
#pragma once

#include "uPreViewGEN.h"

class TPreviewFormKWB : public TPreviewFormPage {
    Q_OBJECT
public:
    using TPreviewFormPage::TPreviewFormPage;
    static QStringList GetExtentions() { return {QStringLiteral(".KWB")}; }
    void LoadFile(const QString& FileName, TMetaDataList* attribs) override;

    // The page with the mark of the web on its own line before its first
    // "<head>" (unchanged without one).
    static QString MarkPage(const QString& page);
};

extern const TPreViewBaseFormClass PreviewFormKWBClass;
