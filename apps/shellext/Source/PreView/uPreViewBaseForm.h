// The base of every viewer the preview handler shows: its extensions, loading
// a file with its metadata records, and the common services (the client's
// folders, template and metadata files fetched when missing, UTF-8 files).
#pragma once

#include "UnitMetaData.h"

#include <QStringList>
#include <QWidget>

class QToolBar;
class QToolButton;

#include <memory>
#include <vector>

using TMetaDataList = std::vector<std::unique_ptr<TMetaData>>;

class TPreViewBaseForm : public QWidget {
    Q_OBJECT
public:
    explicit TPreViewBaseForm(QWidget* parent = nullptr);

    // Shows the file; the base keeps attribs (owned by the preview logic object).
    virtual void LoadFile(const QString& FileName, TMetaDataList* attribs);

    // True for the kinds the preview keeps: "data", "report", "image", "DwgCache".
    static bool IsShowabled(const TMetaData& meta);
    // Appends the kept records of a metadata text, in member order.
    static void LoadAttribs(const QString& txt, TMetaDataList& attribs);

    // The first record of the kind (without case), or null.
    TMetaData* GetMeta(const QString& metaType) const;
    // The UserEnv value of Key as a folder ending with "/"; empty when unreadable.
    static QString GetLoacaFileRoot(const QString& Key);

    // An id from the service names a local file: a plain file name only.
    static bool IsPlainResId(const QString& Id);

    // The file's content as UTF-8, a leading byte order mark skipped; raises
    // when the file cannot be read.
    static QString ReadUtf8File(const QString& FileName);
    // The content of a template (IsTemplate) or metadata file, downloaded from
    // the client's metadata store first when missing; empty when it cannot be had.
    static QString FetchResFile(const QString& Id, bool IsTemplate);
    // The record's content: its metadata file when MetaId is set, else Meta.
    static QString GetMetaText(const TMetaData& meta);

    // Starts the viewer program (the client's "QzCommRoot" and the program
    // setting, "lumetra" by default) with file as its one argument, without waiting.
    static bool StartViewer(const QString& file);
    // A setting of the preview (HKEY_CURRENT_USER "\Software\Korvane\Shelvane\Preview"); def when unset.
    static QString PreviewSetting(const QString& Name, const QString& def);

protected:
    // The form's column layout, without margins, with its tool bar of text
    // buttons 23 pixels high at the top.
    QToolBar* AddToolBar();
    // A text button of the tool bar, width pixels wide (0: as its text needs).
    static QToolButton* AddTextButton(QToolBar* bar, const char* name, const QString& caption, int width);

    TMetaDataList* FAttribs = nullptr;
};

// The look of the preview's forms: button-face background and a font of the
// given face and pixel height.
void SetFormLook(QWidget* form, const QString& face, int pixelSize);

// A viewer form class: its name, its extensions and how to make one (null
// while the viewer is not built here).
struct TPreViewBaseFormClass {
    const char* ClassName;
    QStringList (*GetExtentions)();
    TPreViewBaseForm* (*Create)();
};

// True when one of the class's extensions equals ext without case.
bool HaveExtention(const TPreViewBaseFormClass& cls, const QString& ext);
