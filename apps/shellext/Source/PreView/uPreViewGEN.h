// The metadata page viewers: the first "data" record of a file turned into a
// page by its XSL template and shown in a web view. TPreviewFormGEN serves
// any file with metadata that no other viewer claims.
#pragma once

#include "uPreViewBaseForm.h"

#include <memory>

class QTemporaryFile;
class QToolBar;
class QToolButton;
class QWebEngineView;
class TPageGuard;

// What both page viewers share: the tool bar with its one button, the web
// view, and the page of a record.
class TPreviewFormPage : public TPreViewBaseForm {
    Q_OBJECT
public:
    explicit TPreviewFormPage(QWidget* parent = nullptr);
    ~TPreviewFormPage() override;

    // The page of one record: its "data" transformed by its template; empty
    // for other kinds; an error's message as the page. Never raises.
    static QString BuildPage(const TMetaData& meta);
    // A page of one line of text.
    static QString MessagePage(const QString& text);

    QToolBar* ToolBar1 = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QWebEngineView* WebBrowser1 = nullptr;

protected:
    // Shows page text without a file of its own (through a temporary file
    // when it is too large to be handed over directly).
    void ShowHtml(const QString& page);
    // Shows the page file; nothing but that file and inline data is loaded.
    void ShowFile(const QString& path);

private:
    TPageGuard* FGuard = nullptr;
    std::unique_ptr<QTemporaryFile> FLargePage;
};

class TPreviewFormGEN : public TPreviewFormPage {
    Q_OBJECT
public:
    using TPreviewFormPage::TPreviewFormPage;
    static QStringList GetExtentions() { return {}; }
    void LoadFile(const QString& FileName, TMetaDataList* attribs) override;
};

extern const TPreViewBaseFormClass PreviewFormGENClass;
