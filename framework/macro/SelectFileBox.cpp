/*
 * Runs the open and save dialogs from filters written as "label|masks" pairs, and joins them to an
 * edit line with a browse button. A click goes through ButtonClick to the subclass's SelectFile,
 * which opens its dialog with the presets DialogParams draws from the properties and the current
 * text. The name chosen lands in the edit and is reported as a text change, whereas a name set
 * through SetFileName is not.
 */
#include "SelectFileBox.h"

#include "Prompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QResizeEvent>
#include <QToolButton>

namespace {

const QString AllFilesFilter = QStringLiteral("全部文件(*.*)|*.*");

// Keeps the closing separator, so the name is what follows folder.size() characters: "C:\a\b.txt"
// gives "C:\a\". A bare name gives an empty text.
QString FolderOf(const QString& path)
{
    const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? QString() : path.left(cut + 1);
}

void SetUp(QFileDialog& d, const TFileDialogParams& p, QFileDialog::AcceptMode mode)
{
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    // ExecSaveFileDialog asks about overwriting itself, once the filter's extension is on the
    // name; the dialog would check the name without it.
    d.setOption(QFileDialog::DontConfirmOverwrite, true);
    d.setAcceptMode(mode);
    if (!p.Title.isEmpty())
        d.setWindowTitle(p.Title);
    d.setNameFilters(FileFilterToQt(p.Filter));
    QString dir = p.InitialDir;
    QString name = p.FileName;
    if (!name.isEmpty()) {
        const QString folder = FolderOf(name);
        if (!folder.isEmpty()) {
            // An InitialDir given by the caller wins over the folder in the name, which is cut off
            // the name either way.
            if (dir.isEmpty())
                dir = folder;
            name = name.mid(folder.size());
        }
    }
    if (!dir.isEmpty())
        d.setDirectory(dir);
    QString ext = p.DefaultExt;
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    if (!ext.isEmpty())
        d.setDefaultSuffix(ext);
    if (!name.isEmpty())
        d.selectFile(name);
}

} // namespace

QStringList FileFilterToQt(const QString& filter)
{
    const QStringList parts = (filter.isEmpty() ? AllFilesFilter : filter).split(QLatin1Char('|'));
    QStringList out;
    // Goes by pairs, dropping a last label without masks: "Text|*.txt;*.log" becomes "Text (*.txt
    // *.log)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString masks = parts[i + 1];
        masks.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Windows matches "*.*" against any name, also one without a dot.
        masks.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        out.append(parts[i] + QStringLiteral(" (") + masks.trimmed() + QLatin1Char(')'));
    }
    // Reached when the filter has no "|" and so no complete pair.
    if (out.isEmpty())
        out.append(QStringLiteral("(*)"));
    return out;
}

QString ExtOf(const QString& path)
{
    const int sep = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot before the last separator belongs to a folder: "C:\a.b\c" has no extension. The dot is
    // part of the result, "x.tar.gz" giving ".gz".
    return dot > sep ? path.mid(dot) : QString();
}

// The index counts from 0 in the order FileFilterToQt writes its entries, so the dialog's filter
// position fits; -1 for an unknown filter gives an empty text.
QString FilterExt(const QString& filter, int index)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList masks;
    for (int i = 1; i < parts.size(); i += 2)
        masks.append(parts[i]);
    if (index < 0 || index >= masks.size())
        return {};
    // Only the first mask counts: "*.htm;*.html" gives ".htm". An extension with a wildcard, as in
    // "*.*", cannot be added to a name and gives nothing.
    const QString ext = ExtOf(masks[index].section(QLatin1Char(';'), 0, 0));
    if (ext.contains(QLatin1Char('*')) || ext.contains(QLatin1Char('?')))
        return {};
    return ext;
}

bool ExecOpenFileDialog(const TFileDialogParams& p, QStringList& files, int* filterIndex)
{
    QFileDialog d(QApplication::activeWindow());
    SetUp(d, p, QFileDialog::AcceptOpen);
    d.setFileMode(p.MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // On a cancel both outputs keep what the caller had in them.
    if (d.exec() != QDialog::Accepted)
        return false;
    files = d.selectedFiles();
    if (filterIndex)
        *filterIndex = static_cast<int>(d.nameFilters().indexOf(d.selectedNameFilter()));
    return !files.isEmpty();
}

bool ExecSaveFileDialog(const TFileDialogParams& p, QString& file, int* filterIndex)
{
    TFileDialogParams again = p;
    for (;;) {
        QFileDialog d(QApplication::activeWindow());
        SetUp(d, again, QFileDialog::AcceptSave);
        d.setFileMode(QFileDialog::AnyFile);
        if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
            return false;
        QString name = d.selectedFiles().constFirst();
        const int index = static_cast<int>(d.nameFilters().indexOf(d.selectedNameFilter()));
        // Comes before the existence check, so the question names the file that will really be
        // returned.
        if (p.AddFilterExt && ExtOf(name).isEmpty())
            name += FilterExt(p.Filter, index);
        if (!QFileInfo::exists(name) ||
            PromptMessageBox(QStringLiteral("%1 已存在。\r\n要替换它吗？").arg(name), QStringLiteral("确认另存为"),
                             MB_YESNO | MB_ICONWARNING) == IDYES) {
            // Only now: a cancel after "No" must not hand back the name refused.
            file = name;
            if (filterIndex)
                *filterIndex = index;
            return true;
        }
        // After "No" the dialog opens anew with the refused name preset; the loop ends on a
        // confirmed name, a name not yet in use or a cancel.
        again.FileName = name;
    }
}

// ---- TCustomSelectFileBox

TCustomSelectFileBox::TCustomSelectFileBox(QWidget* parent) : QWidget(parent)
{
    FEdit1 = new QLineEdit(this);
    FButton1 = new QToolButton(this);
    FButton1->setAutoRaise(true);
    FButton1->setText(QStringLiteral("..."));
    connect(FButton1, &QToolButton::clicked, this, [this] { ButtonClick(); });
    connect(FEdit1, &QLineEdit::textChanged, this, [this] {
        // FInChange keeps a handler that edits the text from being called again by its own change;
        // FSetting silences SetFileName.
        if (FSetting || FInChange)
            return;
        FInChange = true;
        if (OnTextChange)
            OnTextChange(this);
        FInChange = false;
    });
    resize(185, FEdit1->sizeHint().height());
    Layout();
}

QString TCustomSelectFileBox::FileName() const { return FEdit1->text(); }

void TCustomSelectFileBox::SetFileName(const QString& name)
{
    FSetting = true;
    FEdit1->setText(name);
    FSetting = false;
}

void TCustomSelectFileBox::SetButtonGrp(const QPixmap& glyph)
{
    ButtonGrp = glyph;
    // A null pixmap is stored but leaves the button's present icon and text alone.
    if (!glyph.isNull()) {
        FButton1->setIcon(QIcon(glyph));
        FButton1->setText(QString());
    }
}

void TCustomSelectFileBox::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    Layout();
}

void TCustomSelectFileBox::Layout()
{
    // The resize below can bring resizeEvent, and with it this method, in again before it returns.
    if (FInLayout)
        return;
    FInLayout = true;
    const int h = FEdit1->sizeHint().height();
    // The button is a square of the edit's height at the right; in a widget narrower than that the
    // edit shrinks to 0, not to a negative width.
    FEdit1->setGeometry(0, 0, std::max(width() - h, 0), h);
    FButton1->setGeometry(FEdit1->width(), 0, h, h);
    if (height() != h)
        resize(width(), h);
    FInLayout = false;
}

void TCustomSelectFileBox::ButtonClick()
{
    const QString name = SelectFile();
    // FSetting is not raised here, so a choice that differs from the old text reaches
    // OnTextChange, before OnBtnClick. OnBtnClick also follows a cancel, which shows only as an
    // unchanged text.
    if (!name.isEmpty())
        FEdit1->setText(name);
    if (OnBtnClick)
        OnBtnClick(this);
}

TFileDialogParams TCustomSelectFileBox::DialogParams() const
{
    TFileDialogParams p;
    p.InitialDir = InitialDir;
    p.DefaultExt = DefaultExt;
    p.Title = Title;
    p.Filter = Filter;
    const QString cur = FileName();
    // With UseFileDir, or without an InitialDir, the dialog starts in the folder of the current
    // name.
    if (!cur.isEmpty() && (UseFileDir || InitialDir.isEmpty()))
        p.InitialDir = FolderOf(cur);
    // A name ending in a folder separator presets nothing.
    if (!cur.endsWith(QLatin1Char('\\')) && !cur.endsWith(QLatin1Char('/'))) {
        const QString folder = FolderOf(cur);
        p.FileName = cur.mid(folder.size());
    }
    return p;
}

QString TOpenFileBox::SelectFile()
{
    QStringList files;
    // An empty text stands for a cancel, which ButtonClick relies on; constFirst is allowed
    // because true comes only with a non-empty list.
    return ExecOpenFileDialog(DialogParams(), files) ? files.constFirst() : QString();
}

QString TSaveFileBox::SelectFile()
{
    QString file;
    return ExecSaveFileDialog(DialogParams(), file) ? file : QString();
}
