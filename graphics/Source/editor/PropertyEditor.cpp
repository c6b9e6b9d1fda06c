/*
 * Finds property editors by name and makes them on demand, and loads a table of display captions.
 * Editor classes are registered under a key; a request by object, by key or by two keys ends in
 * the single-key lookup, which creates the instance. The registry and the shared caption table are
 * built on first use and kept from then on.
 */
#include "PropertyEditor.h"

#include "DataPacket.h"
#include "IniFiles.h"
#include "SysDir.h"
#include "SysUtils.h"

KV_CLASS_IMPL(TPropertyEditor, TObject) { DefineInterface<TPropertyEditor, IPropertyEditor>(ci); }
KV_CLASS_IMPL(TPropertyEditorManager, TObject) { DefineInterface<TPropertyEditorManager, IPropertyEditorManager>(ci); }

bool TPropertyEditor::EditRecord(const QString&, const QString&, TDataPacket*) { return false; }

bool TPropertyEditor::EditValue(const QString& a, const QString& b, TValue& value)
{
    // A non-null object that is not a TDataPacket still reaches EditRecord, as a null record, so
    // overrides must handle null.
    if (auto* const* obj = std::get_if<TObject*>(&value.Value); obj && *obj)
        return EditRecord(a, b, dynamic_cast<TDataPacket*>(*obj));
    return false;
}

IPropertyEditorPtr TPropertyEditorManager::GetEditor(const TObject* obj)
{
    // Just the object's own class name is tried; there is no walk up to its base classes.
    return obj ? GetEditor(obj->ClassName()) : nullptr;
}

IPropertyEditorPtr TPropertyEditorManager::GetEditor(const QString& key)
{
    const auto it = FList.find(key);
    if (it == FList.end() || !it->second)
        return nullptr;
    std::shared_ptr<TObject> obj(it->second->Create());
    if (!obj)
        return nullptr;
    auto* intf = dynamic_cast<IPropertyEditor*>(obj.get());
    if (!intf)
        return nullptr;
    // Shares ownership with obj but points at its IPropertyEditor part, so the whole object lives
    // until the last such pointer goes.
    return IPropertyEditorPtr(obj, intf);
}

IPropertyEditorPtr TPropertyEditorManager::GetEditor(const QString& key1, const QString& key2)
{
    if (IPropertyEditorPtr e = GetEditor(key2))
        return e;
    return GetEditor(key1);
}

void TPropertyEditorManager::RegisterEditor(const QString& key, const TClassInfo* editorClass)
{
    const auto it = FList.find(key);
    if (it == FList.end()) {
        FList.emplace(key, editorClass);
        return;
    }
    if (it->second == editorClass)
        return;
    // A null class also occupies its key, so registering a real class there later raises too;
    // hence the null checks in the message.
    throw Exception(QStringLiteral("重复注册属性: %1 不同的编辑器: %2 <> %3")
                        .arg(key, it->second ? it->second->ClassName : QString(),
                             editorClass ? editorClass->ClassName : QString()));
}

void TPropertyEditorManager::RegisterEditor(const TClassInfo* cls, const TClassInfo* editorClass)
{
    RegisterEditor(cls ? cls->ClassName : QString(), editorClass);
}

const std::shared_ptr<IPropertyEditorManager>& PropertyEditorManager()
{
    // A local static is built on the first call, so code running during static initialisation can
    // already register editors.
    static const std::shared_ptr<IPropertyEditorManager> manager = std::make_shared<TPropertyEditorManager>();
    return manager;
}

QHash<QString, QString> LoadNameCaptions(const QString& FileName)
{
    QHash<QString, QString> table;
    TIniFile ini(FileName);
    const QString section = QStringLiteral("GangJinJBShowName");
    QStringList keys;
    ini.ReadSection(section, keys);
    for (const QString& k : keys) {
        const QString v = ini.ReadString(section, k, QString());
        if (!v.isEmpty())
            table.insert(k, v);
    }
    return table;
}

const QHash<QString, QString>& NameCaptions()
{
    // Read once; later changes to the file do not show until the program restarts.
    static const QHash<QString, QString> table =
        LoadNameCaptions(SysDir().System() + QStringLiteral("Name2Caption.dzb"));
    return table;
}
