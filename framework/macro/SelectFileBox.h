// File edit boxes (an edit field with a browse button) and the file dialogs
// that the macro functions and the boxes share.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;

// The platform's filter text ("description|mask|description|mask", masks
// separated by ";") as a Qt name filter list; an empty text means "全部文件(*.*)|*.*".
QStringList FileFilterToQt(const QString& filter);
// The extension of a path's last element with its dot, "" when it has none.
QString ExtOf(const QString& path);
// The extension a save dialog adds for the 0-based entry index of a filter
// text: that of the entry's (first) mask, "" for a wildcard or no such entry.
QString FilterExt(const QString& filter, int index);

struct TFileDialogParams {
    QString Filter;
    QString InitialDir;
    QString FileName;  // preset name (may be a full path)
    QString Title;
    QString DefaultExt;
    bool MultiSelect = false;
    // Save: a chosen name without extension gets FilterExt of the chosen entry,
    // before the overwrite question so that it asks about the file written.
    bool AddFilterExt = false;
};

// A non-native dialog; false when cancelled. The chosen paths in files, the
// 0-based filter entry chosen in filterIndex. A save dialog asks through the
// prompt service before an existing file is overwritten.
bool ExecOpenFileDialog(const TFileDialogParams& p, QStringList& files, int* filterIndex = nullptr);
bool ExecSaveFileDialog(const TFileDialogParams& p, QString& file, int* filterIndex = nullptr);

class TCustomSelectFileBox : public QWidget {
    Q_OBJECT
public:
    explicit TCustomSelectFileBox(QWidget* parent = nullptr);

    QString FileName() const;
    // Does not fire OnTextChange.
    void SetFileName(const QString& name);
    virtual QString SelectFile() { return {}; }
    // What SelectFile gives the dialog.
    TFileDialogParams DialogParams() const;

    QLineEdit* FEdit1;
    QToolButton* FButton1;
    std::function<void(QObject*)> OnBtnClick;
    std::function<void(QObject*)> OnTextChange;
    QPixmap ButtonGrp;
    QString Filter;
    QString InitialDir;
    QString DefaultExt;
    QString Title;
    bool UseFileDir = false;

    void SetButtonGrp(const QPixmap& glyph);
    void ButtonClick();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void Layout();
    bool FInLayout = false;
    bool FSetting = false;
    bool FInChange = false;
};

class TOpenFileBox : public TCustomSelectFileBox {
    Q_OBJECT
public:
    using TCustomSelectFileBox::TCustomSelectFileBox;
    QString SelectFile() override;
};

class TSaveFileBox : public TCustomSelectFileBox {
    Q_OBJECT
public:
    using TCustomSelectFileBox::TCustomSelectFileBox;
    QString SelectFile() override;
};
