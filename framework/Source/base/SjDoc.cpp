/*
 * Reads and writes a project as a system information record followed by the data of TAllDoc, and
 * creates new documents for it. A load by file name stores the given password, opens the file
 * through the shared opener and lets LoadFromStream compare that password with the stored one to
 * set the read-only flag. New documents come from a template or from a configurable class, and
 * both routes end in the same table initialisation and hook.
 */
#include "SjDoc.h"

#include "CodePage.h"
#include "DatapageEnv.h"
#include "Mbsm.h"
#include "ObjManager.h"
#include "Prompt.h"
#include "StreamUtils.h"

#include <QFileInfo>

// ---- TGcSysInfo

void TGcSysInfo::SaveToStream(TStream& s) const
{
    WriteStreamInteger(s, ID);
    WriteStreamString(s, gcmc);
    WriteStreamAnsiString(s, pwd);
    WriteStreamAnsiString(s, pwd1);
    WriteStreamInteger(s, FStatus);
}

// Detects the record by its marker. Without one the stream is rewound, so that TAllDoc can read
// from the same place. The layout flag lives in the shared configuration and reflects the latest
// load. ID is not updated, so an object with the default ID writes the current marker even after
// reading a legacy one.
bool TGcSysInfo::LoadFromStream(TStream& s)
{
    const int64_t start = s.Position();
    int32_t marker = 0;
    if (s.Read(&marker, 4) != 4 || (marker != Marker && marker != LegacyMarker)) {
        s.SetPosition(start);
        DatapageConfig().LegacyStreamLayout = false;
        return false;
    }
    DatapageConfig().LegacyStreamLayout = marker == LegacyMarker;
    gcmc = ReadStreamString(s);
    ReadStreamAnsiString(s, pwd);
    ReadStreamAnsiString(s, pwd1);
    FStatus = ReadStreamInteger(s);
    return true;
}

void TGcSysInfo::AssignFrom(const TGcSysInfo& source)
{
    gcmc = source.gcmc;
    pwd = source.pwd;
    pwd1 = source.pwd1;
    FStatus = source.FStatus;
}

// ---- TSjDoc

KV_CLASS_IMPL(TSjDoc, TAllDoc) {}

TSjDoc::TSjDoc() : gcsys(std::make_unique<TGcSysInfo>()), FNewDocClass(TDoc::StaticClass())
{
    FTypeID = 10001;
    SetStatusSet(1, true);
}

TSjDoc::~TSjDoc() = default;

void TSjDoc::SaveToStream(TStream& s)
{
    gcsys->SaveToStream(s);
    TAllDoc::SaveToStream(s);
}

void TSjDoc::LoadFromStream(TStream& s)
{
    gcsys->LoadFromStream(s);
    TAllDoc::LoadFromStream(s);
    // Recomputes the flag after loading, overriding the bit stored in FStatus. With pwd1 "abc", a
    // load with an empty password is read-only and one with "abc" is not; an empty pwd1 always
    // gives a writable project.
    gcsys->SetReadOnly(!gcsys->pwd1.isEmpty() && ToAnsi(FPwd) != gcsys->pwd1);
}

void TSjDoc::AssignFrom(TAllDoc* source)
{
    if (auto* src = dynamic_cast<TSjDoc*>(source); src && src != this)
        gcsys->AssignFrom(*src->gcsys);
    TAllDoc::AssignFrom(source);
}

// The notices compare against the old values, so they must come before the assignments. The
// read-only flag is not touched here; it is worked out again at the next load.
void TSjDoc::SetPassWord(const QString& open, const QString& modify)
{
    const QByteArray a = ToAnsi(open), b = ToAnsi(modify);
    if (a.isEmpty() && !gcsys->pwd.isEmpty())
        PromptMessageBox(QStringLiteral("打开权限密码被取消"), QStringLiteral("提示"), MB_OK | MB_ICONINFORMATION);
    if (b.isEmpty() && !gcsys->pwd1.isEmpty())
        PromptMessageBox(QStringLiteral("修改权限密码被取消"), QStringLiteral("提示"), MB_OK | MB_ICONINFORMATION);
    gcsys->pwd = a;
    gcsys->pwd1 = b;
}

bool TSjDoc::LoadFromAloneFilePwd(const QString& fileName, const QString& password)
{
    QString msg;
    try {
        return LoadFromAloneFilePwdEx(fileName, password, msg);
    } catch (...) {
        return false;
    }
}

bool TSjDoc::LoadFromAloneFilePwdEx(const QString& fileName, const QString& password, QString& ErrMsg)
{
    // Must precede LoadFromStream, which compares FPwd with the stored modify password.
    FPwd = password;
    try {
        auto s = FileStreamOpener()(fileName, fmOpenRead | fmShareDenyWrite);
        SetMacroOrigin(fileName);
        LoadFromStream(*s);
        SetMacroOrigin(fileName);
        return true;
    } catch (const std::exception& e) {
        ErrMsg = QString::fromUtf8(e.what());
        return false;
    }
}

TDoc* TSjDoc::CreateNewDoc(const QString& fileName, bool UseMB)
{
    std::unique_ptr<TDoc> doc;
    // The base name drops the folder and last suffix, so "(无模板).x" also selects the blank
    // document.
    if (UseMB && QFileInfo(fileName).completeBaseName() != QStringLiteral("(无模板)")) {
        std::unique_ptr<TObject> obj(LoadMbFile(fileName));
        if (!obj)
            return nullptr;
        if (!dynamic_cast<TDoc*>(obj.get()))
            throw EInvalidCast(QStringLiteral("模板不是文档: ") + fileName);
        doc.reset(static_cast<TDoc*>(obj.release()));
        doc->SetParent(this);
        doc->SetUniqIDStr(QString());
    } else {
        TObject* o = FNewDocClass ? FNewDocClass->Create() : nullptr;
        // Also catches a null class or a failed creation, as the cast of null gives null and
        // deleting null does nothing.
        if (!dynamic_cast<TDoc*>(o)) {
            delete o;
            throw EInvalidCast(QStringLiteral("Invalid class typecast"));
        }
        doc.reset(static_cast<TDoc*>(o));
        doc->SetParent(this);
        doc->Head.Name = QStringLiteral("新工程");
        doc->CurPageNo = 1;
        if (const TClassInfo* tc = DatapageConfig().NewDocTableClass) {
            std::unique_ptr<TObject> t(tc->Create());
            if (auto* table = dynamic_cast<TDataPageBase*>(t.get())) {
                // Ownership is given up only once the object proves to be a table; anything else
                // is freed by t.
                t.release();
                doc->AddTable(table);
            }
        }
    }
    for (int i = 0, n = doc->GetTableCount(); i < n; ++i)
        doc->GetTables(i)->Initial();
    // Runs last, so the hook sees initialised tables. The document still belongs to the smart
    // pointer here: a throw frees it, and the hook must not delete it.
    if (AfterCreateNewDocEnvent)
        AfterCreateNewDocEnvent(this, doc.get());
    return doc.release();
}
