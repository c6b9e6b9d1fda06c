/*
 * Implements the editable report page: binding to its form, popup commands, cell text and hints,
 * export and preview. A menu click reaches PopMenuClick, which picks the save, load or export
 * handler by the tag in the action; those handlers get file names through the replaceable
 * RptFileDialog. Export expands a copy of the report over a chosen data file or FTemplateSource.
 * Preview runs from PreviewReport through CreatePreviewTable to PreviewData, which prefers data
 * filled in by a macro. Preview errors travel back as a string and export errors as exceptions;
 * both end in a message box.
 */
#include "UserDefRpt.h"

#include "MacroOle.h"
#include "OutputFile.h"
#include "PrintService.h"
#include "PrnPage.h"
#include "Prompt.h"
#include "ReportTransEngine.h"
#include "SelectFileBox.h"
#include "SysDir.h"
#include "SysFuns.h"
#include "UDefRptView.h"
#include "UserDefPrintTable.h"
#include "XmlManager.h"
#include "CodePage.h"
#include "DataBindDlg.h"
#include "HistFileBox.h"
#include "ObjManager.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMenu>

// Named by the library's link options, so every program linking the library
// keeps this unit and its start-up registration.
extern "C" void korvane_unit_start_UserDefRpt() {}

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// The constant exists for its initialiser, which registers the class while the program's statics
// are set up, so no caller has to.
const bool UserDefReportRegistered = [] {
    TUserDefReport::Register();
    return true;
}();

}  // namespace

KV_CLASS_IMPL(TUserDefReport, TUserDefReportBase) {}

void TUserDefReport::Register() { ObjManager().RegisterObj(ClassId, StaticClass(), 1); }

// Hands out one function object by reference, so assigning to the result swaps the dialogs for
// every command here. When the default open dialog is cancelled, file keeps its old value.
TRptFileDialog& RptFileDialog()
{
    static TRptFileDialog dialog = [](const TFileDialogParams& p, bool save, QString& file) {
        if (save)
            return ExecSaveFileDialog(p, file);
        QStringList files;
        if (!ExecOpenFileDialog(p, files))
            return false;
        // constFirst needs a non-empty list, so this relies on ExecOpenFileDialog returning true
        // only after it has filled in a name.
        file = files.constFirst();
        return true;
    };
    return dialog;
}

TUserDefReport::TUserDefReport()
{
    StatusNames().append(S("隐藏工具条"));
    FDevelope = false;
    SetDesignMode(true);
    SetHintStyle(THintStyle(1));
}

TUserDefReport::~TUserDefReport() = default;

// ---------------------------------------------------------------- view

QWidget* TUserDefReport::CreateView(QWidget* Owner) { return new TUDefRptTblView(Owner); }

// Null when there is no view or the view is another kind of widget; callers test the result before
// using it.
TUDefRptTblView* TUserDefReport::RptView() const { return qobject_cast<TUDefRptTblView*>(View()); }

// The grid layer gets the inner FGrid and the base layer the whole form, which is the widget
// RptView expects back from View(). The form learns its table last, once both layers are set. Null
// or any other widget type clears the grid's view and binds no form.
void TUserDefReport::SetView(QWidget* View)
{
    auto* form = qobject_cast<TUDefRptTblView*>(View);
    if (!form) {
        TGridTable::SetView(nullptr);
        return;
    }
    TGridTable::SetView(form->FGrid);
    TBaseTable::SetView(form);
    form->SetTable(this);
}

QWidget* TUserDefReport::GetToolBar()
{
    TUDefRptTblView* form = RptView();
    if (!form || GetStatusSet(0))
        return nullptr;
    return form->FontTooBar;
}

// The current cell is read before the base call and set again after it, so the user stays on the
// same cell even if the base moves it.
void TUserDefReport::FormView()
{
    if (!ShowGrid())
        return;
    const int row = FCurRow, col = FCurCol;
    TUserDefReportBase::FormView();
    SetCurPos(row, col);
}

void TUserDefReport::DoCreatePickWindow(TDrawGrid* Grid, TListBox*& ctrl)
{
    THistFileBox* box = nullptr;
    CreateComponent<THistFileBox>(Grid, box);
    box->SetAutoComplete(false);
    box->SetIntegralHeight(true);
    box->SetHotBorderColor(5489898);
    box->SetHotStartColor(11006461);
    box->SetHotEndColor(9496573);
    box->SetSelectBorderColor(3115457);
    box->SetSelectStartColor(8122366);
    box->SetSelectEndColor(7265279);
    box->SetItemHeight(18);
    ctrl = box;
}

QMenu* TUserDefReport::CreatePopMenu(QObject* Owner)
{
    QMenu* menu = TUserDefReportBase::CreatePopMenu(Owner);
    // The base may supply no menu; the new one has no Qt parent.
    if (!menu)
        menu = new QMenu;
    struct TItem {
        int Tag;
        const char* Caption;
        int Image;
    };
    static const TItem items[] = {{tagRptSeparator, "-", -1},
                                  {tagSaveReport, "另存报表", 36},
                                  {tagLoadReport, "调入报表", 41},
                                  {tagSavePageData, "保存页面数据文件", -1}};
    for (const TItem& it : items) {
        QAction* a = AddMenuItem(menu, it.Tag, S(it.Caption), true);
        if (!a)
            continue;
        // Some styles draw a separator's text as a section title, so the "-" caption is cleared.
        if (a->isSeparator())
            a->setText(QString());
        const std::vector<QIcon>* images = MenuImageList();
        // An image of -1 means no icon, and an index past the list is skipped: with 40 images, 36
        // gets its icon and 41 does not.
        if (images && it.Image >= 0 && it.Image < int(images->size()))
            a->setIcon((*images)[size_t(it.Image)]);
    }
    return menu;
}

void TUserDefReport::MenuPopup(QMenu* Menu)
{
    TUserDefReportBase::MenuPopup(Menu);
    // Runs after the base so that ShowHightBtn has the last word on these items. The casts give
    // the braced list a single element type, which the loop needs to deduce it.
    for (int tag : {8920, 8921, int(tagRptSeparator), int(tagSaveReport), int(tagLoadReport), int(tagSavePageData)})
        VisibleMenuItem(tag, ShowHightBtn);
}

// Marks the page changed before dispatching, whichever command was clicked. A null Item counts as
// tag 0 and goes on to the base class.
void TUserDefReport::PopMenuClick(QAction* Item)
{
    SetChanged(true);
    switch (Item ? Item->data().toInt() : 0) {
    case tagSaveReport: SaveReportFileClick(); break;
    case tagLoadReport: LoadReportFileClick(); break;
    case tagSavePageData: SavePageDataClick(); break;
    default: TUserDefReportBase::PopMenuClick(Item); break;
    }
}

// Check boxes and radio buttons get a prefix ahead of their value: a check box holding "1" yields
// "F,1", a radio button "0,1". Row or column 0 goes straight to the base. GetCell takes the column
// first, unlike this method.
QString TUserDefReport::GetDisplayData(int Row, int Col)
{
    if (Row >= 1 && Col >= 1) {
        if (TCell* c = GetCell(Col, Row)) {
            if (c->IsCheckBox())
                return QStringLiteral("F,") + c->Value();
            if (c->IsRadio())
                return QStringLiteral("0,") + c->Value();
        }
    }
    return TUserDefReportBase::GetDisplayData(Row, Col);
}

// A bound check box or radio button shows its binding's source as the hint. An empty source,
// another binding kind or an unbound cell falls through to the base hint.
QString TUserDefReport::OnGetHintsStr(int Row, int col)
{
    if (TCell* c = GetCell(col, Row); c && c->IsDataBind()) {
        const int kind = c->DataBindType();
        if (kind == int(dbtCheck) || kind == int(dbtRadio)) {
            TDataBindDef def;
            try {
                def.SetXMLText(c->DataSource());
            } catch (...) {
                def.Clear();  // unreadable XML: an empty binding
            }
            if (!def.Source().isEmpty())
                return def.Source();
        }
    }
    return TUserDefReportBase::OnGetHintsStr(Row, col);
}

// For example, source "0%", 2 decimals, thousands and zero text "-" give "#,##0.00%;[-]". Negative
// decimals count as 0, and the point stays even then, as in "0.". The "_(" and "%" parts exclude
// each other, since a source ends in only one character.
QString TUserDefReport::GetFormatStr(const QString& souFormat, int decimals, bool thousands, const QString& zeroText)
{
    QString r = thousands ? QStringLiteral("#,##0.") : QStringLiteral("0.");
    r += QString(std::max(0, decimals), QLatin1Char('0'));
    if (souFormat.startsWith(QLatin1Char('(')) && souFormat.endsWith(QLatin1Char(')')))
        r += QStringLiteral("_(");
    if (souFormat.endsWith(QLatin1Char('%')))
        r += QLatin1Char('%');
    if (!zeroText.isEmpty())
        r += QStringLiteral(";[") + zeroText + QLatin1Char(']');
    return r;
}

// ---------------------------------------------------------------- report files

TFileDialogParams TUserDefReport::SaveReportDialogParams() const
{
    TFileDialogParams p;
    if (FDevelope) {
        p.DefaultExt = QStringLiteral("pRpt");
        p.Filter = S("系统报表(*.pRpt)|*.pRpt");
        p.InitialDir = SysDir().MbDef();
    } else {
        p.DefaultExt = QStringLiteral("uRpt");
        p.Filter = S("用户自定义报表(*.uRpt)|*.uRpt");
        if (!FFileName.isEmpty()) {
            const QFileInfo fi(FFileName);
            // QFileInfo reports "." as the path of a bare name, so "a.pRpt" becomes "a.uRpt"
            // without a "./" in front, while "./a.pRpt" keeps its folder. completeBaseName drops
            // only the last suffix: "a.b.pRpt" gives "a.b.uRpt".
            p.FileName = fi.path() == QLatin1String(".") && !FFileName.contains(QLatin1Char('/'))
                             ? fi.completeBaseName() + QStringLiteral(".uRpt")
                             : fi.path() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".uRpt");
        }
    }
    p.AddFilterExt = true;
    return p;
}

bool TUserDefReport::SaveReportFileClick()
{
    QString fn;
    if (!RptFileDialog()(SaveReportDialogParams(), true, fn))
        return false;
    SaveReportToFile(fn);
    return true;
}

void TUserDefReport::LoadReportFileClick()
{
    TFileDialogParams p;
    p.DefaultExt = QStringLiteral("pRpt");
    p.Filter = S("报表模板(*.pRpt)|*.pRpt");
    p.InitialDir = SysDir().MbDef();
    QString fn;
    if (!RptFileDialog()(p, false, fn))
        return;
    LoadReportFile(fn);
}

bool TUserDefReport::LoadReportFile(const QString& fileName)
{
    if (!LoadFromAloneFile(fileName)) {
        MsgBox(S("调入报表模板失败：") + fileName);
        return false;
    }
    // The page can load without a view; an attached form is told only after the new content is in
    // place.
    if (TUDefRptTblView* form = RptView())
        form->ReportLoaded();
    SetChanged(true);
    return true;
}

// ---------------------------------------------------------------- page-data export

void TUserDefReport::SavePageDataClick()
{
    TFileDialogParams save;
    save.DefaultExt = QStringLiteral("xml");
    save.Filter = S("报表页面数据文件(*.xml)|*.xml");
    save.InitialDir = SysDir().MbDef();
    save.AddFilterExt = true;
    QString xmlFile;
    if (!RptFileDialog()(save, true, xmlFile))
        return;
    TFileDialogParams open;
    open.Title = S("选择数据文件, \"放弃\" 则使用模板内数据");
    open.DefaultExt = QStringLiteral("xml");
    open.Filter = S("数据文件(*.xml)|*.xml");
    open.InitialDir = SysDir().MbDef();
    QString dataFile, data;
    // Cancelling here does not stop the export: data stays empty, which ExportPageData takes as a
    // request for the template's own data.
    if (RptFileDialog()(open, false, dataFile)) {
        // Read as a document so that its declared encoding is honoured.
        TXMLDocument doc = CreateXMLDocument();
        if (doc.LoadFromFile(dataFile))
            data = doc.XML();
    }
    try {
        ExportPageData(xmlFile, data);
    } catch (const std::exception& e) {
        MsgBox(QString::fromUtf8(e.what()));
    }
}

// Failures leave by exception, and reaching the end returns true. The XML file is written before
// the HTML steps, so an exception from those leaves it on disk.
bool TUserDefReport::ExportPageData(const QString& xmlFile, const QString& data)
{
    const QString sou = data.isEmpty() ? FTemplateSource : data;
    // Column expansion inserts columns and clears marks: expand a copy, so
    // that the export leaves the report the user saves as it was designed.
    TUserDefReportBase copy;
    copy.SetParentDoc(ParentDoc());
    copy.AssignFrom(this);
    std::unique_ptr<prnpage::TPrnTable> table(copy.CreatePrnTable(sou, true, false));
    if (!table)
        throw Exception(S("数据源错误!"));
    table->FPages->SaveToXmlFileEx(xmlFile, true, QStringLiteral("utf-8"));
    TReportTransEngine engine;
    QString html = engine.FormHtml(table->FPages.get(), QString(), true);
    if (!html.endsWith(QLatin1String("\r\n")))
        html += QStringLiteral("\r\n");
    const QFileInfo fi(xmlFile);
    const QString htmlFile = fi.path() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".html");
    const QByteArray bytes = ToAnsi(html);
    // Asked before the file is opened, because Truncate would already have emptied an existing
    // file.
    if (const QString why = OutputRefusal(htmlFile); !why.isEmpty())
        throw Exception(QStringLiteral("不能写入文件 %1：%2").arg(htmlFile, why));
    QFile f(htmlFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw Exception(QStringLiteral("不能写入文件 %1").arg(htmlFile));
    return true;
}

// ---------------------------------------------------------------- preview

QString TUserDefReport::PreviewData(QString& error)
{
    error.clear();
    static const QString fn = QStringLiteral("GetPrintData");
    // The order matters: Macro() is tested before it is dereferenced, and a zero from GetFuncEnter
    // sends the preview to the template's data.
    if (MacroLoaded() && Macro() && Macro()->GetFuncEnter(fn) != 0) {
        std::shared_ptr<TXmlDocHolder> holder = NewXmlDocument();
        // libxml2 lays out the start of a document like a node, which lets the document be cast
        // and used as the parent of the packet.
        TXMLNode docNode(reinterpret_cast<_xmlNode*>(holder->Doc()));
        TXMLNode packet = docNode.AppendChild(docNode.CreateElement(QStringLiteral("QzDataPacket")));
        Variant result;
        bool ok = false;
        try {
            ok = CallMacro(fn, {DispatchValue(XmlNodeObject(holder, packet.Handle())), Variant(true)}, result);
            if (!ok)
                error = Macro()->ErrorMessage();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        if (!ok) {
            // An empty packet would preview as if all went well.
            if (error.isEmpty())
                error = S("宏函数 GetPrintData 执行失败");
            return {};
        }
        // The macro fills packet in place; its result only says whether to use it. An empty
        // result, or one that cannot be read as a boolean, keeps the packet; a false one falls
        // back to FTemplateSource.
        bool keep = true;
        try {
            keep = result.IsEmpty() || result.ToBool();
        } catch (...) {
            keep = true;
        }
        if (keep)
            return packet.XML();
    }
    return FTemplateSource;
}

// Null comes in two kinds: with error set when the data could not be had, and without it when the
// data has no root node. PreviewReport shows a message for the first and stays silent for the
// second.
std::unique_ptr<TUserDefPrintTable> TUserDefReport::CreatePreviewTable(QString& error)
{
    const QString data = PreviewData(error);
    if (!error.isEmpty())
        return nullptr;
    TXMLDocument doc = CreateXMLDocument();
    doc.LoadXML(data);
    TXMLNode root = GetRootNode(doc);
    if (!root)
        return nullptr;
    // The paper is saved under the number that PageTypeNum receives below; keep the two in step.
    FPaper->SaveToFile(GetPageNum());
    std::unique_ptr<TUserDefPrintTable> t = TUserDefPrintTable::CreateTbl(root, this);
    t->PageTypeNum = GetPageNum();
    return t;
}

bool TUserDefReport::PreviewReport()
{
    QString error;
    std::unique_ptr<TUserDefPrintTable> t;
    try {
        t = CreatePreviewTable(error);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        PromptMessageBox(error, S("错误"), MB_OK | MB_ICONERROR);
        return false;
    }
    if (!t)
        return false;
    // The table is only lent: it is destroyed when this method returns, so the preview must be
    // done with it by then.
    printcalls::PreviewPrintTable(t.get());
    return true;
}
