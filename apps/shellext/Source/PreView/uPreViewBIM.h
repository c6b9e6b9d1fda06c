// The model file viewer: the page of the model's first metadata record, a
// button that opens the model in the viewer program, and the export of the
// model's quantity list to a comma-separated file.
#pragma once

#include "uPreViewGEN.h"

#include <functional>

class QFileDialog;

class TPreviewFormBIM : public TPreviewFormPage {
    Q_OBJECT
public:
    explicit TPreviewFormBIM(QWidget* parent = nullptr);
    ~TPreviewFormBIM() override;

    static QStringList GetExtentions() { return {QStringLiteral(".TMDL")}; }
    void LoadFile(const QString& FileName, TMetaDataList* attribs) override;

    // The lines of the quantity list (XML text of the model's entry); raises
    // when the text is not the list's form. Values holding a comma, a quote
    // or a line break are quoted.
    static QStringList QuantityLines(const QString& XmlText);
    // Writes the lines in the ANSI code page, each ended by CR LF; no file
    // without lines. Raises on failure.
    static void WriteQuantityCsv(const QString& XmlText, const QString& FileName);

    // Runs the save dialog; the default shows it modally. Tests put their own.
    std::function<bool(QFileDialog&)> RunSaveDialog;

    QToolButton* ShowModelBtn = nullptr;
    QToolButton* ExportCsvBtn = nullptr;
    QFileDialog* dlgSaveCsv = nullptr;

private:
    void ShowModelBtnClick();
    void ExportCsvBtnClick();
    QString ReadQuantityXml();
    // Why the model has no quantity list to export, in the user's words;
    // empty when it has one. failed: the model could not be opened at all.
    QString QuantityListAbsence(bool* failed) const;

    QString FFileName;
};

extern const TPreViewBaseFormClass PreviewFormBIMClass;
