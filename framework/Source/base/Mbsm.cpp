/*
 * Saves tables, documents and projects as template files and creates new objects from them.
 * SaveAsMb asks for name and description and hands over to SaveMbFile, which writes either a
 * header followed by the object's stream or, for projects kept in a storage, a whole archive.
 * LoadMbFile and GetMbFileInfo read the plain form back through ReadMbHeader. The class id in the
 * header decides which class is created on loading, so the order marker, description, id, body
 * must stay the same on both sides.
 */
#include "Mbsm.h"

#include "AllDoc.h"
#include "ObjManager.h"
#include "Prompt.h"
#include "StreamUtils.h"
#include "SysDir.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
const QString kMbMarker = QStringLiteral("VERU100");

// The template extension of an object's kind; empty for other objects.
QString kindExtension(TObject* object)
{
    // The casts are tried in the same order as in classIdOf, so the extension and the class id of
    // an object agree.
    if (dynamic_cast<TAllDoc*>(object))
        return QStringLiteral(".MBG");
    if (dynamic_cast<TDoc*>(object))
        return QStringLiteral(".MBD");
    if (dynamic_cast<TDataPageBase*>(object))
        return QStringLiteral(".MBT");
    return {};
}

int32_t classIdOf(TObject* object)
{
    if (auto* p = dynamic_cast<TAllDoc*>(object))
        return p->TypeID();
    if (auto* d = dynamic_cast<TDoc*>(object))
        return d->FDocType;
    if (auto* t = dynamic_cast<TDataPageBase*>(object))
        return t->TableType();
    return 0;
}

QString changeExt(const QString& file, const QString& ext)
{
    // QFileInfo reports the path "." for a bare name as well; the test keeps "abc.txt" from
    // turning into "./abc.MBT". Everything after the last dot is replaced, so "v1.2" with ".MBT"
    // becomes "v1.MBT".
    const QFileInfo fi(file);
    const QString dir = fi.path() == QLatin1String(".") && !file.startsWith(QLatin1String("./")) ? QString()
                                                                                                   : fi.path() + QLatin1Char('/');
    return dir + fi.completeBaseName() + ext;
}

}  // namespace

void WriteMbHeader(TStream& s, const QString& description, int32_t classId)
{
    WriteStreamString(s, kMbMarker);
    WriteStreamString(s, description);
    WriteStreamInteger(s, classId);
}

bool ReadMbHeader(TStream& s, QString& description, int32_t& classId)
{
    const int64_t start = s.Position();
    try {
        uint16_t len = 0;
        // Peeks at the 16-bit length in front of the marker, 7 for "VERU100", before reading a
        // string, so a foreign file is turned down without its first bytes being used as a string
        // length.
        if (s.Read(&len, 2) == 2 && len == kMbMarker.size()) {
            s.SetPosition(start);
            if (ReadStreamString(s) == kMbMarker) {
                description = ReadStreamString(s);
                classId = ReadStreamInteger(s);
                return true;
            }
        }
    } catch (const EReadError&) {
    }
    // Reached by a short stream, a wrong marker and a header that breaks off. The description may
    // already be filled in the last case, so the outputs count only when the answer is true.
    s.SetPosition(start);
    return false;
}

// ---- the dialog

TSaveAsMbDlg::TSaveAsMbDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("保存为模板"));
    setFixedSize(441, 283);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("模板名称"), this));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    lay->addWidget(Edit1);
    lay->addWidget(new QLabel(QStringLiteral("模板说明"), this));
    RichEdit1 = new QTextEdit(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setAcceptRichText(false);
    lay->addWidget(RichEdit1, 1);
    auto* buttons = new QHBoxLayout();
    OKBtn = new QPushButton(QStringLiteral("确认"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("放弃"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    HelpBtn = new QPushButton(QStringLiteral("&帮助"), this);
    HelpBtn->setObjectName(QStringLiteral("HelpBtn"));
    HelpBtn->setProperty("HelpContext", 420);
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(HelpBtn);
    lay->addLayout(buttons);
    // OK does not go straight to accept(), because OKBtnClick has to check the name first.
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TSaveAsMbDlg::OKBtnClick()
{
    // Both fields are filled before accept(), since SaveAsMb reads them once exec() has returned.
    MBFileName = Edit1->text().trimmed();
    if (MBFileName.isEmpty()) {
        setResult(0);
        return;
    }
    MBSM = RichEdit1->toPlainText();
    accept();
}

// ---- saving and loading

bool SaveAsMb(TObject* object, const QString& extension)
{
    // A given extension replaces the one of the kind, but the object itself must still be a table,
    // document or project.
    QString ext = extension.isEmpty() ? kindExtension(object) : extension;
    if (ext.isEmpty() || kindExtension(object).isEmpty()) {
        PromptMessageBox(QStringLiteral("不支持的类型"), QStringLiteral("提示"), MB_OK | MB_ICONERROR);
        return false;
    }
    TSaveAsMbDlg dlg;
    if (dlg.exec() != QDialog::Accepted)
        return false;
    SaveMbFile(object, SysDir().MbDef() + changeExt(dlg.MBFileName, ext), dlg.MBSM);
    return true;
}

// Takes one of two routes: a project with an open storage file is copied as an archive, and other
// objects are written as header plus stream. Exceptions from either route end in the message box
// below.
bool SaveMbFile(TObject* object, const QString& fileName, const QString& description)
{
    THourglass busy;
    try {
        auto* project = dynamic_cast<TAllDoc*>(object);
        if (project && project->UseStorage() && project->StorageFile()) {
            // The storage kind writes a temporary file and renames it over the target;
            // a plain file in the way is replaced, not opened as an archive.
            const int32_t mode =
                QFileInfo::exists(fileName) && !IsStorageFileName(fileName) ? stgModeCreate : stgModeReadWrite;
            auto stg = OpenDocumentStorage(fileName, mode, 0);
            // The existing elements go over first, then the project writes its own data into the
            // copy.
            project->StorageFile()->CopyElementsTo(stg.get());
            stg->SaveAllDocEx(project, description);
            if (!project->GetIncludeTables())
                project->SaveDocsToStorage(stg.get(), false);
            // The document storage works on a copy: only SaveToFile writes the file.
            QString msg;
            // A non-zero code is turned into an exception, so this failure is reported by the same
            // handler as the others.
            if (stg->SaveToFile(msg, nullptr) != 0)
                throw Exception(msg);
            stg->Close();
            return true;
        }
        SaveBytesAtomically(fileName, [&](TStream& s) {
            WriteStreamString(s, kMbMarker);
            WriteStreamString(s, description);
            const QString ext = kindExtension(object);
            if (ext.isEmpty())
                return;
            WriteStreamInteger(s, classIdOf(object));
            // The body follows the id directly; LoadMbFile continues reading at this point after
            // ReadMbHeader.
            dynamic_cast<TData*>(object)->SaveToStream(s);
        });
        return true;
    } catch (const std::exception&) {
        PromptMessageBox(QStringLiteral("保存模板 ") + fileName + QStringLiteral(" 失败"), QStringLiteral("提示"),
                         MB_OK | MB_ICONERROR);
        return false;
    }
}

int32_t GetMbFileInfo(const QString& fileName, QString& name)
{
    if (!QFileInfo::exists(fileName))
        return 0;
    try {
        auto s = FileStreamOpener()(fileName, fmOpenRead | fmShareDenyWrite);
        QString desc;
        int32_t id = 0;
        if (!ReadMbHeader(*s, desc, id))
            return 0;
        // The name is assigned only after a complete header, so on a 0 answer the caller's string
        // is unchanged.
        name = desc;
        return id;
    } catch (const std::exception&) {
        return 0;
    }
}

TObject* LoadMbFile(const QString& fileName)
{
    if (!QFileInfo::exists(fileName))
        return nullptr;
    std::unique_ptr<TObject> obj;
    try {
        auto s = FileStreamOpener()(fileName, fmOpenRead | fmShareDenyWrite);
        QString desc;
        int32_t id = 0;
        if (!ReadMbHeader(*s, desc, id))
            return nullptr;
        // A file with the suffix MBD, in upper or lower case, that carries id 10000 is created as
        // class 8000. With another suffix 10000 stays as it is.
        if (id == 10000 && QFileInfo(fileName).suffix().compare(QLatin1String("MBD"), Qt::CaseInsensitive) == 0)
            id = 8000;
        // The smart pointer owns the object while it loads, so an exception frees the half-filled
        // object. After release() it belongs to the caller.
        obj.reset(ObjManager().CreateObject(id));
        auto* data = dynamic_cast<TData*>(obj.get());
        if (!data)
            return nullptr;
        data->LoadFromStream(*s);
        return obj.release();
    } catch (const std::exception&) {
        return nullptr;
    }
}
