/*
 * Loads a project file and shows its documents as a tree, with a padlock on locked ones. LoadFile
 * first has InitialOqxEnv prepare the process-wide registries, then reads the file into a TSjDoc,
 * and FillTree turns that flat list of documents with levels into nested nodes. The nodes keep
 * plain pointers to documents the TSjDoc owns, so the tree has to be emptied before the project is
 * replaced or destroyed.
 */
#include "uPreViewOQX.h"

#include "AllDoc.h"
#include "Doc.h"
#include "ObjManager.h"
#include "ShellLog.h"
#include "SjDoc.h"
#include "StorageFileMan.h"
#include "SysFuns.h"
#include "WindsorContainer.h"

#include <QPainter>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString kAction = QStringLiteral("PreViewOqx");

// The state pictures: 0 a document, 4 a locked one (a padlock over it).
QIcon statePicture(int index)
{
    // Any index other than 4 gives the plain document.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(90, 90, 90));
    p.setBrush(Qt::white);
    p.drawRect(2, 1, 10, 13);
    p.drawLine(4, 5, 10, 5);
    p.drawLine(4, 8, 10, 8);
    if (index == 4) {
        p.setBrush(QColor(200, 150, 30));
        p.setPen(QColor(120, 80, 0));
        p.drawRect(7, 9, 8, 6);
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree, so 180 * 16 is a half circle. It starts at the
        // right and runs over the top, and its ends meet the padlock's body at y = 5 + 8 / 2 = 9.
        p.drawArc(8, 5, 6, 8, 0, 180 * 16);
    }
    return QIcon(pm);
}

// The services of a project's storage, in the order they are registered.
const char* const kStorageServices[] = {"ZipStorageFile", "StructStorageFile", "DocumentStorageFile",
                                        "StorageFileManager", "DocStorageManager"};

} // namespace

void InitialOqxEnv()
{
    ShellLog(QString(), QStringLiteral("InitialOqxEnv Start"));
    // Without a container nothing is registered, neither classes nor services.
    const std::shared_ptr<IWindsorContainer>& c = GlobalContainer();
    if (!c)
        return;
    // The process keeps one registry of each: what an earlier load left is
    // released (its managers and their cached files) rather than replaced and
    // leaked, and the classes stay registered once.
    for (const auto& [id, cls] : {std::pair<int32_t, const TClassInfo*>{5000, TDoc::StaticClass()},
                                  {8000, TDoc::StaticClass()},
                                  {10000, TAllDoc::StaticClass()},
                                  {12000, TAllDoc::StaticClass()}}) {
        // An id already bound to the wanted class is left alone, so repeated loads do not register
        // it again.
        if (ObjManager().GetByID(id) != cls)
            ObjManager().RegisterObj(id, cls, 0);
    }
    for (const char* key : kStorageServices)
        c->ReleaseService(QString::fromLatin1(key));
    RegisterStorageServices();
    ShellLog(QString(), QStringLiteral("InitialOqxEnv Finished"));
}

TPreviewFormOQX::TPreviewFormOQX(QWidget* parent) : TPreViewBaseForm(parent)
{
    setWindowTitle(QStringLiteral("Orvessa数据查看器"));
    ToolBar1 = AddToolBar();
    ToolButton1 = AddTextButton(ToolBar1, "ToolButton1", QStringLiteral("查看"), 51);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());

    // The nested layout puts the 4 pixel margin around the tree alone.
    auto* margin = new QVBoxLayout;
    margin->setContentsMargins(4, 4, 4, 4);
    TreeView1 = new QTreeWidget(this);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setIndentation(19);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setContextMenuPolicy(Qt::PreventContextMenu);
    // The selection stays visible when the tree has no focus.
    QPalette pal = TreeView1->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    TreeView1->setPalette(pal);
    margin->addWidget(TreeView1);
    layout->addLayout(margin, 1);
    setTabOrder(ToolButton1, TreeView1);
}

// The tree points into the project: it goes first.
TPreviewFormOQX::~TPreviewFormOQX()
{
    // Cleared by hand because the tree is a child widget, which the base destructor deletes only
    // after this class's members are gone.
    TreeView1->clear();
    FSjdoc.reset();
}

void TPreviewFormOQX::LoadFile(const QString& FileName, TMetaDataList* attribs)
{
    TPreViewBaseForm::LoadFile(FileName, attribs);
    InitialOqxEnv();
    try {
        // Must come before the next line: assigning FSjdoc destroys the old project, and the old
        // nodes would be left pointing at its freed documents.
        TreeView1->clear();
        FSjdoc = std::make_unique<TSjDoc>();
        QString err;
        if (FSjdoc->LoadFromAloneFilePwdEx(FileName, QString(), err)) {
            ShellLog(kAction, QStringLiteral("Doc Count=") + QString::number(FSjdoc->Count()));
            FillTree(FSjdoc.get());
        } else {
            // A failed load shows only in the log: the tree stays empty, while Sjdoc() still
            // returns the new project object.
            ShellLog(kAction, QStringLiteral("Load Failed : ") + err);
        }
    } catch (const Exception& e) {
        ShellLog(kAction, QStringLiteral("LoadFile Error ") + e.Message());
    } catch (const std::exception& e) {
        ShellLog(kAction, QStringLiteral("LoadFile Error ") + QString::fromUtf8(e.what()));
    }
}

void TPreviewFormOQX::FillTree(TSjDoc* Doc)
{
    TreeView1->setUpdatesEnabled(false);
    TreeView1->clear();
    // Holds the chain of nodes from the top level down to the node added last. Levels 0, 1, 3, 1
    // give a root, its child, a grandchild (3 is cut to the depth there is) and a second child of
    // the root; depth ends at 3.
    std::vector<QTreeWidgetItem*> path;
    int depth = 0;
    // Restores painting on every way out, also when an exception leaves the loop for LoadFile to
    // log; otherwise the tree would stay frozen. It points at depth to read the final value, and
    // shows the root's expand marks only if some node has a parent.
    struct TEndUpdate {
        QTreeWidget* Tree;
        int* Depth;
        ~TEndUpdate()
        {
            Tree->setRootIsDecorated(*Depth > 1);
            Tree->setUpdatesEnabled(true);
        }
    } end{TreeView1, &depth};
    for (int i = 0; i < Doc->Count(); ++i) {
        TDoc* d = Doc->DocByNum(i);
        // A negative level counts as top level.
        const int level = std::max(0, d->Level);
        QTreeWidgetItem* node;
        // The first document becomes a top-level node whatever its level, as there is no parent
        // yet.
        if (level == 0 || path.empty()) {
            path.clear();
            node = new QTreeWidgetItem(TreeView1);
        } else {
            // A document deeper than one below its predecessor goes under the deepest ancestor there is.
            const size_t parentAt = std::min(static_cast<size_t>(level), path.size()) - 1;
            // Drops the nodes deeper than the parent, so that the new node ends the chain once it
            // is pushed.
            path.resize(parentAt + 1);
            QTreeWidgetItem* parent = path[parentAt];
            node = new QTreeWidgetItem(parent);
            parent->setExpanded(true);
        }
        path.push_back(node);
        depth = std::max(depth, static_cast<int>(path.size()));
        node->setText(0, d->Head.Name);
        // Stored as void*, so a reader must take it out as void* and cast it to TDoc*. It is valid
        // only as long as FSjdoc holds this project.
        node->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(d)));
        node->setExpanded(true);
        int state = 0;
        // Only exactly "1" after trimming means locked; a missing parameter comes back as an empty
        // string and gives the plain picture.
        if (GetLockValue(d) == QLatin1String("1"))
            state = 4;
        // The number is kept beside the icon because an icon cannot be asked which state it shows.
        node->setData(0, StateIndexRole, state);
        node->setIcon(0, statePicture(state));
    }
}

QString TPreviewFormOQX::GetLockValue(TDoc* Doc)
{
    QString v;
    if (!GetParamValue(QStringLiteral("IsLock"), Doc->GetAttribStr(QStringLiteral("DOCSELTMPATTRIBSNAME")), v))
        return {};
    return v.trimmed();
}

// The factory creates the form without a parent, so whoever calls it must give it one or delete
// it.
const TPreViewBaseFormClass PreviewFormOQXClass{"TPreviewFormOQX", &TPreviewFormOQX::GetExtentions,
                                                [] { return static_cast<TPreViewBaseForm*>(new TPreviewFormOQX); }};
