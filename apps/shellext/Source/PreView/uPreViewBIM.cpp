/*
 * Shows a model file's first metadata record as a page and exports the quantity list stored inside
 * the model, which is opened as a zip storage. Loading remembers the file name, and both buttons
 * work from that name later. An export first checks that the list exists, then asks for a target,
 * reads the entry as XML, turns each record into one CSV line and writes the lines in a single
 * replacement of the target. Failures while loading leave the page blank, whereas failures while
 * exporting are raised by the helpers and shown by the button's handler.
 */
#include "uPreViewBIM.h"

#include "ClassManager.h"
#include "CodePage.h"
#include "Prompt.h"
#include "ShellLog.h"
#include "StorageDef.h"
#include "SysUtils.h"
#include "XMLUtils.h"
#include "ZipStorage.h"

#include <QFileDialog>
#include <QWebEngineView>
#include <QFileInfo>
#include <QSaveFile>
#include <QToolBar>
#include <QToolButton>

namespace {

const QString kQuantityEntry = QStringLiteral("BIM_Share_VRTMQ");
// The quantity list is outside input: at most this many bytes unless the setting says otherwise.
constexpr int64_t DefaultMaxQuantityBytes = 64LL << 20;

// A CSV value: as it is, unless it holds a separator, a quote or a line break.
QString csvValue(const QString& v)
{
    if (!v.contains(QLatin1Char(',')) && !v.contains(QLatin1Char('"')) && !v.contains(QLatin1Char('\r')) &&
        !v.contains(QLatin1Char('\n')))
        return v;
    // Inner quotes are doubled before the outer pair is added: a"b becomes "a""b".
    QString q = v;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Looks at direct children only, matches case exactly and returns the first hit. Without one it
// returns an empty node, which callers test with "!".
TXMLNode childNamed(TXMLNode parent, const QString& name)
{
    for (TXMLNode c : parent.ChildElements())
        if (c.NodeName() == name)
            return c;
    return {};
}

} // namespace

TPreviewFormBIM::TPreviewFormBIM(QWidget* parent) : TPreviewFormPage(parent)
{
    // This viewer's tool bar holds its own two buttons.
    delete ToolButton1;
    // The pointer is an inherited member, so it is cleared rather than left pointing at the
    // deleted button.
    ToolButton1 = nullptr;
    ToolBar1->clear();
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ShowModelBtn = AddTextButton(ToolBar1, "ShowModelBtn", QStringLiteral("查看模型"), 75);
    ExportCsvBtn = AddTextButton(ToolBar1, "ExportCsvBtn", QStringLiteral("导出数据"), 75);
    connect(ShowModelBtn, &QToolButton::clicked, this, [this] { ShowModelBtnClick(); });
    connect(ExportCsvBtn, &QToolButton::clicked, this, [this] { ExportCsvBtnClick(); });
    setTabOrder(ShowModelBtn, ExportCsvBtn);
    setTabOrder(ExportCsvBtn, WebBrowser1);

    // The form is the parent, so Qt deletes the dialog with it and the destructor has nothing to
    // do.
    dlgSaveCsv = new QFileDialog(this);
    dlgSaveCsv->setObjectName(QStringLiteral("dlgSaveCsv"));
    dlgSaveCsv->setAcceptMode(QFileDialog::AcceptSave);
    dlgSaveCsv->setDefaultSuffix(QStringLiteral("csv"));
    dlgSaveCsv->setNameFilter(QStringLiteral("数据文件(*.csv)"));
    dlgSaveCsv->setOption(QFileDialog::DontUseNativeDialog);
    RunSaveDialog = [](QFileDialog& d) { return d.exec() == QDialog::Accepted; };
}

TPreviewFormBIM::~TPreviewFormBIM() = default;

void TPreviewFormBIM::LoadFile(const QString& FileName, TMetaDataList* attribs)
{
    TPreViewBaseForm::LoadFile(FileName, attribs);
    // Stored before the file is checked, so the buttons refer to this file even when the page
    // stays blank.
    FFileName = FileName;
    try {
        if (!QFileInfo(FileName).isFile())
            return;
        // A model the service derived no record for (or one outside the cloud
        // folder) says so: a blank pane tells the user nothing.
        if (!attribs || attribs->empty())
            ShowHtml(MessagePage(QStringLiteral("数据页无法显示：模型文件“%1”没有数据记录。")
                                     .arg(QFileInfo(FileName).fileName().left(260))));
        else
            ShowHtml(BuildPage(*attribs->front()));
    } catch (...) {
        // The page stays blank.
    }
}

void TPreviewFormBIM::ShowModelBtnClick() { StartViewer(FFileName); }

// There are three outcomes: an empty string when the entry exists, a message with failed false
// when the model opens without it, and a message with failed true when opening returns false or
// anything throws. The caller picks the box's title and icon from failed.
QString TPreviewFormBIM::QuantityListAbsence(bool* failed) const
{
    *failed = false;
    const QString name = QFileInfo(FFileName).fileName();
    try {
        auto zip = std::make_shared<TZipFile>();
        if (zip->Open(FFileName, stgModeRead)) {
            if (zip->ElementExists(kQuantityEntry))
                return {};
            return QStringLiteral("模型“%1”中没有工程量清单，没有可以导出的数据。").arg(name);
        }
    } catch (...) {
        // told below, as a file that cannot be opened
    }
    *failed = true;
    return QStringLiteral("无法打开模型文件“%1”，不能导出数据。").arg(name);
}

void TPreviewFormBIM::ExportCsvBtnClick()
{
    // Said before a file name is asked for: a model without a quantity list
    // has nothing to export.
    bool failed = false;
    const QString absent = QuantityListAbsence(&failed);
    if (!absent.isEmpty()) {
        PromptMessageBox(absent, failed ? QStringLiteral("错误") : QStringLiteral("提示"),
                         MB_OK | (failed ? MB_ICONERROR : MB_ICONINFORMATION));
        return;
    }
    const QFileInfo model(FFileName);
    dlgSaveCsv->setDirectory(model.absolutePath());
    dlgSaveCsv->selectFile(model.completeBaseName() + QStringLiteral(".csv"));
    // An empty RunSaveDialog counts as a cancelled dialog.
    if (!RunSaveDialog || !RunSaveDialog(*dlgSaveCsv))
        return;
    const QStringList chosen = dlgSaveCsv->selectedFiles();
    if (chosen.isEmpty())
        return;
    // Reading, converting and writing report by throwing; these handlers turn that into a message
    // box so the exception does not leave the button's click handler.
    try {
        WriteQuantityCsv(ReadQuantityXml(), chosen.front());
    } catch (const Exception& e) {
        PromptMessageBox(e.Message(), QStringLiteral("错误"), MB_OK | MB_ICONERROR);
    } catch (const std::exception& e) {
        PromptMessageBox(QString::fromUtf8(e.what()), QStringLiteral("错误"), MB_OK | MB_ICONERROR);
    }
}

// Opens the model afresh and repeats the entry check, since the file may have changed while the
// save dialog was open.
QString TPreviewFormBIM::ReadQuantityXml()
{
    auto zip = std::make_shared<TZipFile>();
    if (!zip->Open(FFileName, stgModeRead))
        throw EFilerError(QStringLiteral("无法打开模型文件 ") + FFileName);
    if (!zip->ElementExists(kQuantityEntry))
        throw EFilerError(QStringLiteral("模型“%1”中没有工程量清单，没有可以导出的数据。").arg(QFileInfo(FFileName).fileName()));
    bool ok = false;
    int64_t cap = PreviewSetting(QStringLiteral("MaxQuantityBytes"), QString()).toLongLong(&ok);
    // An unset, non-numeric, zero or negative setting falls back to the default: "1000000" gives a
    // cap of one million bytes, while "64MB" or "0" gives 67108864.
    if (!ok || cap <= 0)
        cap = DefaultMaxQuantityBytes;
    QByteArray bytes = zip->ReadElementBytes(kQuantityEntry, cap);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

// Empty text gives no lines and no error. Any other text must have the root QzDataPacket holding
// an FDataList, or the call throws.
QStringList TPreviewFormBIM::QuantityLines(const QString& XmlText)
{
    QStringList lines;
    if (XmlText.isEmpty())
        return lines;
    TXMLDocument doc;
    if (!doc.LoadXML(XmlText))
        throw Exception(QStringLiteral("工程量数据不是XML: ") + doc.ParseError());
    TXMLNode root = doc.DocumentElement();
    if (!root || root.NodeName() != QLatin1String("QzDataPacket"))
        throw Exception(QStringLiteral("工程量数据中没有 QzDataPacket"));
    TXMLNode list = childNamed(root, QStringLiteral("FDataList"));
    if (!list)
        throw Exception(QStringLiteral("工程量数据中没有 FDataList"));
    for (TXMLNode rec : list.ChildNodes()) {
        // Nodes of other names are skipped, but a TJsxmRec without CalcXm ends the whole
        // conversion, so no partial list is returned.
        if (rec.NodeName() != QLatin1String("TJsxmRec"))
            continue;
        TXMLNode xm = childNamed(rec, QStringLiteral("CalcXm"));
        if (!xm)
            throw Exception(QStringLiteral("工程量记录中没有 CalcXm"));
        // Xmmc and Gg are joined without a separator and quoted as one value. With Xmmc "Beam", Gg
        // "300,600", Val1 "12.5" and dw "m3" the line is "Beam300,600",12.5,m3 with the quotes
        // kept.
        lines << csvValue(xm.Attribute(QStringLiteral("Xmmc")) + xm.Attribute(QStringLiteral("Gg"))) + QLatin1Char(',') +
                     csvValue(xm.Attribute(QStringLiteral("Val1"))) + QLatin1Char(',') +
                     csvValue(xm.Attribute(QStringLiteral("dw")));
    }
    return lines;
}

// The XML is converted in full before the target is opened, so a malformed list or one without
// records leaves an existing file as it was.
void TPreviewFormBIM::WriteQuantityCsv(const QString& XmlText, const QString& FileName)
{
    const QStringList lines = QuantityLines(XmlText);
    if (lines.isEmpty())
        return;
    QByteArray out;
    for (const QString& l : lines)
        out += ToAnsi(l) + "\r\n";
    // QSaveFile writes to a temporary file and replaces the target only in commit, which is
    // reached only after a complete write. On an earlier failure the old file remains.
    QSaveFile f(FileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size() || !f.commit())
        throw EFCreateError(QStringLiteral("无法写入 ") + FileName + QStringLiteral(" : ") + f.errorString());
}

// The cast gives the lambda the base pointer type that Create needs. The form is made without a
// parent, so whoever calls Create must take ownership.
const TPreViewBaseFormClass PreviewFormBIMClass{"TPreviewFormBIM", &TPreviewFormBIM::GetExtentions,
                                                [] { return static_cast<TPreViewBaseForm*>(new TPreviewFormBIM); }};
