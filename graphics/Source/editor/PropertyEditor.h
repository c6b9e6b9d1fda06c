// The property-editing contracts and the program-wide registry that maps a
// name (class name, property path or type name) to an editor class; and the
// table of display captions by internal name.
#pragma once

#include "InterfaceBase.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class QWidget;
class TDataPacket;

// Makes the control of an in-place editor, owned by Owner.
using TControlClass = std::function<QWidget*(QWidget* Owner)>;

class IPropertyEnumer : public virtual IInterface {
    KV_INTERFACE(IPropertyEnumer, IInterface, "{A42E0E04-6C1E-47E4-9071-3D0A3C9EE2B4}")
public:
    virtual bool GetValues(const QString& PropName, QStringList& Values) = 0;
};

class IPropertyViewer : public virtual IInterface {
    KV_INTERFACE(IPropertyViewer, IInterface, "{4F63660F-70A4-4C83-A3A0-000F10FD0D33}")
public:
    virtual void SetRecord(TDataPacket* Record) = 0;
    virtual TDataPacket* GetRecord() = 0;
    virtual void Refresh() = 0;
};

class IPropertyDefault : public virtual IInterface {
    KV_INTERFACE(IPropertyDefault, IInterface, "{86AE3B89-D513-4DB8-90E1-A6D9A5F280CC}")
public:
    virtual bool HasDefault(const QString& PropPath) = 0;
    virtual TValue GetDefault(const QString& PropPath) = 0;
};

class IPropertyEditor : public virtual IInterface {
    KV_INTERFACE(IPropertyEditor, IInterface, "{87A8AE6B-5B1D-4280-A24C-3657928959A3}")
public:
    virtual bool EditRecord(const QString& a, const QString& b, TDataPacket* record) = 0;
    virtual bool EditValue(const QString& a, const QString& b, TValue& value) = 0;
    virtual bool Edit(const QString& a, const QString& b, TValue& c) = 0;
    virtual TControlClass ControlClass() = 0;
    virtual std::shared_ptr<IInterface> GetIntf() = 0;
    virtual TInterfaceBase* GetOwner() = 0;
    virtual void SetOwner(TInterfaceBase* owner) = 0;
};

class IPropertyChecker : public virtual IInterface {
    KV_INTERFACE(IPropertyChecker, IInterface, "{FD4F098A-B5CC-472B-A3A9-A6C529E74180}")
public:
    virtual bool CanModify(TDataPacket* Record, const QString& PropPath) = 0;
    virtual bool CheckValue(TDataPacket* Record, const QString& PropPath, const TValue& NewValue, QString& Msg) = 0;
    virtual void BeforeModify(TDataPacket* Record, const QString& PropPath) = 0;
    virtual void AfterModify(TDataPacket* Record, const QString& PropPath) = 0;
};

class IPropertyObject : public virtual IInterface {
    KV_INTERFACE(IPropertyObject, IInterface, "{ED1CA1AE-7B09-4E0C-B573-1E17C372ECDD}")
public:
    virtual TDataPacket* PropertyRecord() = 0;
};

using IPropertyEditorPtr = std::shared_ptr<IPropertyEditor>;

class IPropertyEditorManager : public virtual IInterface {
    KV_INTERFACE(IPropertyEditorManager, IInterface, "{AD28EBC9-6323-44FE-9C82-757D52E749B6}")
public:
    virtual IPropertyEditorPtr GetEditor(const TObject* obj) = 0;
    virtual IPropertyEditorPtr GetEditor(const QString& key) = 0;
    virtual IPropertyEditorPtr GetEditor(const QString& key1, const QString& key2) = 0;
    virtual void RegisterEditor(const QString& key, const TClassInfo* editorClass) = 0;
    virtual void RegisterEditor(const TClassInfo* cls, const TClassInfo* editorClass) = 0;
};

// The base of editors: every edit answers false, no control, no interface.
class TPropertyEditor : public TObject, public IPropertyEditor {
    KV_CLASS(TPropertyEditor)
public:
    bool EditRecord(const QString& a, const QString& b, TDataPacket* record) override;
    // A value holding a record goes to EditRecord.
    bool EditValue(const QString& a, const QString& b, TValue& value) override;
    bool Edit(const QString& a, const QString& b, TValue& c) override { return EditValue(a, b, c); }
    TControlClass ControlClass() override { return {}; }
    std::shared_ptr<IInterface> GetIntf() override { return {}; }
    TInterfaceBase* GetOwner() override { return FOwner; }
    void SetOwner(TInterfaceBase* owner) override { FOwner = owner; }

protected:
    TInterfaceBase* FOwner = nullptr;
};

class TPropertyEditorManager : public TObject, public IPropertyEditorManager {
    KV_CLASS(TPropertyEditorManager)
public:
    IPropertyEditorPtr GetEditor(const TObject* obj) override;
    // A new editor on every call; nil when the key is unknown (keys are case-sensitive).
    IPropertyEditorPtr GetEditor(const QString& key) override;
    // key2 first, then key1.
    IPropertyEditorPtr GetEditor(const QString& key1, const QString& key2) override;
    // The same class again is silent; another class raises and changes nothing.
    void RegisterEditor(const QString& key, const TClassInfo* editorClass) override;
    void RegisterEditor(const TClassInfo* cls, const TClassInfo* editorClass) override;

private:
    std::map<QString, const TClassInfo*> FList;
};

// The program-wide registry.
const std::shared_ptr<IPropertyEditorManager>& PropertyEditorManager();

// Display captions by internal name, from section "GangJinJBShowName" of
// "Name2Caption.dzb" in the system folder, loaded on first use.
const QHash<QString, QString>& NameCaptions();
// Reads the table from an ini file: keys with an empty value are left out;
// a missing file gives an empty table.
QHash<QString, QString> LoadNameCaptions(const QString& FileName);
