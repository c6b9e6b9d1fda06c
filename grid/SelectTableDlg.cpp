/*
 * Offers the kinds of table in a tree and shows a live instance of the selected one. The
 * constructor fills the tree with registered classes, then searches for template files, which
 * FindFile hangs below the class with the same kind name. A node carries a plain pointer to a
 * record owned by tables. A change of the current node goes through NodeChanged, which replaces
 * the preview table inside TmpDoc, a scratch document apart from the caller's FDoc. OkClick checks
 * the name and fills the public result fields, which SelectNewTable reads once exec has returned.
 */
#include "SelectTableDlg.h"

#include "DataTable.h"
#include "Doc.h"
#include "InNameDlg.h"
#include "Mbsm.h"
#include "ObjManager.h"
#include "Prompt.h"
#include "SysDir.h"
#include "SysFuns.h"

#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

namespace {
// Item data slot for the node's TTableTypeRec pointer; the node does not own the record.
constexpr int kEntryRole = Qt::UserRole + 1;

// The kind name a class shows: its TableTypeName, asked of a scratch instance.
QString TypeNameOf(const TClassInfo* cls)
{
    std::unique_ptr<TObject> o(cls->Create());
    auto* t = dynamic_cast<TBaseTable*>(o.get());
    return t ? t->TableTypeName() : QString();
}
} // namespace

TSelectTableDlg::TSelectTableDlg(TDoc* doc, QWidget* parent) : QDialog(parent), FDoc(doc)
{
    setWindowTitle(QStringLiteral("选择添加表格"));
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    setFixedSize(469, 331);
    // Subtracting the dialog's own centre turns a centre point into a top-left corner: on a 1920 x
    // 1080 area at the origin, (959, 539) less (234, 165) gives (725, 374).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("PanelView"));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setGeometry(8, 8, 248, 280);
    // NodeChanged adds the preview's view to this layout, which then sizes it to the panel.
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(2, 2, 2, 2);
    PanelView = panel;
    TreeView1 = new QTreeWidget(this);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setIndentation(19);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setGeometry(264, 8, 197, 150);
    SM = new QLabel(this);
    SM->setObjectName(QStringLiteral("SM"));
    SM->setWordWrap(true);
    SM->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SM->setGeometry(264, 162, 197, 56);
    Label2 = new QLabel(QStringLiteral("表格名称"), this);
    Label2->setGeometry(264, 224, 56, 21);
    TableName = new QLineEdit(this);
    TableName->setObjectName(QStringLiteral("TableName"));
    TableName->setGeometry(324, 224, 137, 21);
    Label3 = new QLabel(QStringLiteral("显示标签"), this);
    Label3->setGeometry(264, 254, 56, 21);
    DspLabel = new QLineEdit(this);
    DspLabel->setObjectName(QStringLiteral("DspLabel"));
    DspLabel->setGeometry(324, 254, 137, 21);
    OKBtn = new QPushButton(QStringLiteral("确认"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(222, 296, 75, 25);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("放弃"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(304, 296, 75, 25);
    HelpBtn = new QPushButton(QStringLiteral("&帮助"), this);
    HelpBtn->setObjectName(QStringLiteral("HelpBtn"));
    HelpBtn->setGeometry(386, 296, 75, 25);
    HelpBtn->hide();  // no help system
    // OK goes through OkClick instead of straight to accept, so that a failed check can keep the
    // dialog open.
    connect(OKBtn, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(TreeView1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node, QTreeWidgetItem*) { NodeChanged(node); });

    // Must exist before a node becomes current, because NodeChanged puts the preview table into
    // it.
    TmpDoc = std::make_unique<TDoc>();
    SearchFile1.SetStop(true);
    SearchFile1.IncludeSub = false;
    // Real names, so a template with capitals can be opened where case matters;
    // the tree shows them lower-cased all the same.
    SearchFile1.CaseSensi = true;
    SearchFile1.FileName = QStringLiteral("*.MBT");
    SearchFile1.FilePath = SysDir().MbDef();
    SearchFile1.OnFindFile = [this](TSearchFile*, const QString& file) { FindFile(file); };

    // The registered table kinds; the groups (status bit 1) are not offered.
    TObjManager& reg = ObjManager();
    for (int i = 0; i < reg.Count(); ++i) {
        const TClassInfo* cls = reg.GetClass(i);
        // TypeNameOf creates an instance of each class that passes, so a class without a factory
        // is dropped here.
        if (!cls || !cls->InheritsFrom(TBaseTable::StaticClass()) || (reg.GetStatus(i) & 1) || !cls->Factory)
            continue;
        auto rec = std::make_unique<TTableTypeRec>();
        rec->TblClass = cls;
        rec->SM = QStringLiteral("基本表格");
        auto* node = new QTreeWidgetItem(TreeView1, QStringList{TypeNameOf(cls)});
        // The raw pointer stays good after the move below: only the unique_ptr travels into the
        // vector, and growth of the vector does not move the record itself.
        node->setData(0, kEntryRole, QVariant::fromValue<void*>(rec.get()));
        tables.push_back(std::move(rec));
    }
    // Snapshot of the class nodes, taken before the search starts. FindFile may add top-level
    // nodes for templates without a matching kind, and those must not become parents of later
    // templates.
    for (int i = 0; i < TreeView1->topLevelItemCount(); ++i)
        BaseNodes.push_back(TreeView1->topLevelItem(i));
    SearchFile1.StartSearch();
}

TSelectTableDlg::~TSelectTableDlg()
{
    // The preview goes first, since ReleasePreview detaches the table from TmpDoc, which therefore
    // has to be still alive.
    ReleasePreview();
    tables.clear();
    TmpDoc.reset();
}

// Adds one template file to the tree. The class comes from the id in the file; an id of 0 or a
// class that is not a table leaves the tree as it was.
void TSelectTableDlg::FindFile(const QString& file)
{
    QString name;
    const int32_t id = GetMbFileInfo(file, name);
    const TClassInfo* cls = id ? ObjManager().GetByID(id) : nullptr;
    if (!cls || !cls->InheritsFrom(TBaseTable::StaticClass()))
        return;  // no template, or not of a table kind
    auto rec = std::make_unique<TTableTypeRec>();
    rec->TblClass = cls;
    rec->SM = name;
    rec->FileName = file;
    const QString kind = TypeNameOf(cls);
    QTreeWidgetItem* parent = nullptr;
    // Matches by the displayed kind name, not by class pointer, so of two classes with the same
    // name the first registered one gets the template.
    for (QTreeWidgetItem* base : BaseNodes)
        if (base->text(0) == kind) {
            parent = base;
            break;
        }
    // Only the shown text is lower-cased and cut, for example Sum.V2.MBT to sum.v2; rec->FileName
    // keeps the name needed to open the file.
    const QStringList text{QLocale::system().toLower(QFileInfo(file).completeBaseName())};
    auto* node = parent ? new QTreeWidgetItem(parent, text) : new QTreeWidgetItem(TreeView1, text);
    node->setData(0, kEntryRole, QVariant::fromValue<void*>(rec.get()));
    tables.push_back(std::move(rec));
}

// Null for a null node, and also for a node without an entry, as an unset value converts to a null
// pointer.
TTableTypeRec* TSelectTableDlg::EntryOf(QTreeWidgetItem* node) const
{
    return node ? static_cast<TTableTypeRec*>(node->data(0, kEntryRole).value<void*>()) : nullptr;
}

void TSelectTableDlg::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Making the first node current raises currentItemChanged and so builds the first preview. A
    // selection that already exists is kept when the dialog is shown again.
    if (!TreeView1->currentItem() && TreeView1->topLevelItemCount() > 0)
        TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
}

void TSelectTableDlg::ReleasePreview()
{
    if (!NewTable)
        return;
    // The table lets go of document and view before either pointer could go stale; then the view
    // is deleted, and the table last.
    NewTable->SetParentDoc(nullptr);
    NewTable->SetView(nullptr);
    delete FPreviewView;
    FPreviewView = nullptr;
    delete NewTable;
    NewTable = nullptr;
}

void TSelectTableDlg::NodeChanged(QTreeWidgetItem* node)
{
    TTableTypeRec* rec = EntryOf(node);
    SM->setText(rec ? rec->SM : QString());
    // Runs before the null check, so losing the current node also empties the panel.
    ReleasePreview();
    if (!rec)
        return;
    TBaseTable* table = nullptr;
    if (!rec->FileName.isEmpty()) {
        // The loaded object stays in the unique_ptr until the cast has succeeded, so a file that
        // holds something other than a table is freed on leaving the block.
        std::unique_ptr<TObject> o(LoadMbFile(rec->FileName));
        table = dynamic_cast<TBaseTable*>(o.get());
        if (table) {
            o.release();
            table->SetParentDoc(TmpDoc.get());
        }
    } else {
        table = dynamic_cast<TBaseTable*>(ObjManager().CreateTable(ObjManager().GetClassID(rec->TblClass), TmpDoc.get()));
    }
    // On failure the description is already shown, the panel stays empty and both edit fields keep
    // their earlier text.
    if (!table)
        return;
    // Set before the view is built, so from here on ReleasePreview can free the table.
    NewTable = table;
    if (QWidget* view = table->CreateView(this)) {
        FPreviewView = view;
        table->SetView(view);
        PanelView->layout()->addWidget(view);
        view->setVisible(true);
    }
    if (!table->Initial())
        ShowMsgDlg(QStringLiteral("致命错误, 立即退出程序"), 0);
    table->FormView();
    // The new table's own label and name become the defaults and replace whatever the fields held,
    // typed text included.
    DspLabel->setText(table->Head.Name);
    TableName->setText(table->TableName);
}

void TSelectTableDlg::OkClick()
{
    // Trimmed and upper-cased before the duplicate check, so " sheet1 " is looked up and returned
    // as SHEET1.
    const QString name = TrimStr(TableName->text()).toUpper();
    TTableTypeRec* rec = EntryOf(TreeView1->currentItem());
    if (!rec || name.isEmpty()) {
        PromptMessageBox(rec ? QStringLiteral("未定义表格名称") : QStringLiteral("未选择表格"), QStringLiteral("错误"),
                         MB_OK | MB_ICONERROR);
        return;
    }
    // Without a document there is nothing to compare with, and the name is accepted as it is.
    if (FDoc && FDoc->TableByName(name)) {
        PromptMessageBox(QStringLiteral("表格名称重复"), QStringLiteral("错误"), MB_OK | MB_ICONERROR);
        return;
    }
    // The results must be in place before accept, which ends the exec call that SelectNewTable
    // waits in.
    FileName = rec->FileName;
    TName = name;
    FTitle = TrimStr(DspLabel->text());
    TableClass = rec->TblClass;
    accept();
}

const TClassInfo* SelectNewTable(TDoc* Doc, QString& FileName, QString& TableName, QString& Label)
{
    TSelectTableDlg dlg(Doc);
    if (dlg.exec() != QDialog::Accepted)
        return nullptr;
    // Copied out while the dialog still lives; it and its preview table are destroyed on return.
    FileName = dlg.FileName;
    TableName = dlg.TName;
    Label = dlg.FTitle;
    return dlg.TableClass;
}
