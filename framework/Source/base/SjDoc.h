// TSjDoc: the project programs open and create, with a leading system
// information record (name, open and modify passwords, read-only flag) and
// new documents made from templates.
//
// The passwords are kept in the file as plain text, as the format has them:
// they decide whether a loaded project opens read-only, nothing more. They do
// not protect the file's content from anyone who can read the file.
#pragma once

#include "AllDoc.h"

#include <QByteArray>
#include <functional>

class TGcSysInfo {
public:
    static constexpr int32_t Marker = 0x19690215;
    static constexpr int32_t LegacyMarker = 0x19750425;

    // int32 marker, string gcmc, ANSI pwd, ANSI pwd1, int32 FStatus.
    void SaveToStream(TStream& stream) const;
    // False (position unchanged) when the stream does not start with a marker.
    bool LoadFromStream(TStream& stream);
    void AssignFrom(const TGcSysInfo& source);
    bool GetReadOnly() const { return FStatus & 1; }
    void SetReadOnly(bool v) { FStatus = v ? (FStatus | 1) : (FStatus & ~1); }

    int32_t ID = Marker;
    QString gcmc;
    QByteArray pwd;   // open password
    QByteArray pwd1;  // modify password
    int32_t FStatus = 0;
};

class TSjDoc : public TAllDoc {
    KV_CLASS(TSjDoc)
public:
    using TAfterCreateNewDocEnvent = std::function<void(TSjDoc* Sender, TDoc* doc)>;

    TSjDoc();
    ~TSjDoc() override;

    void SaveToStream(TStream& stream) override;
    // The modify password decides read-only: a stored one that differs from
    // the password given to the load (exactly) makes the project read-only.
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TAllDoc* source) override;
    bool GetReadOnly() override { return gcsys->GetReadOnly(); }
    void SetReadOnly(bool v) override { gcsys->SetReadOnly(v); }
    // A template of another kind than a document raises; "(无模板)" makes a blank one.
    TDoc* CreateNewDoc(const QString& fileName, bool UseMB) override;

    // Tells when a stored password is cleared.
    void SetPassWord(const QString& open, const QString& modify);
    bool LoadFromAloneFilePwd(const QString& fileName, const QString& password);
    bool LoadFromAloneFilePwdEx(const QString& fileName, const QString& password, QString& ErrMsg);

    TGcSysInfo& SysInfo() { return *gcsys; }
    const TClassInfo* NewDocClass() const { return FNewDocClass; }
    void SetNewDocClass(const TClassInfo* c) { FNewDocClass = c; }
    TAfterCreateNewDocEnvent AfterCreateNewDocEnvent;

private:
    std::unique_ptr<TGcSysInfo> gcsys;
    QString FPwd;
    const TClassInfo* FNewDocClass;
};
