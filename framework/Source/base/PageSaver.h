// The undo store of a document (TPageSaver, TPageSaverMemory), the keeper of
// tables of unregistered classes (TSaveDataPage) and the table that carries
// one record (TRecContainerTable).
#pragma once

#include "DataPage.h"

#include <QStringList>
#include <memory>
#include <vector>

class TPageSaver : public TObject {
public:
    ~TPageSaver() override = default;
    virtual QString Undo(TDoc* doc) = 0;
    virtual QString Redo(TDoc* doc) = 0;
    virtual void AddUndo(TDataPageBase* table, const QString& hint) = 0;
    virtual void AddRedo(TDataPageBase* table, const QString& hint) = 0;
    virtual void AddUndo(TDataPageBase* table, const QString& hint, TDataPacket* record) = 0;
    virtual void AddRedo(TDataPageBase* table, const QString& hint, TDataPacket* record) = 0;
    virtual void RemoveUndoTop() = 0;
    virtual void Clear() = 0;
    virtual void ClearRedo() = 0;
    virtual void SetSize(int n) = 0;
    virtual int GetUndoCount() = 0;
    virtual int GetRedoCount() = 0;
    virtual QString GetUndoMessage() = 0;
    virtual QString GetRedoMessage() = 0;
    bool ForcedCompress() const { return FForcedCompress; }
    void SetForcedCompress(bool v) { FForcedCompress = v; }

protected:
    bool FForcedCompress = false;
};

// Undo entries on a ring of the configured depth; redo entries on a stack.
class TPageSaverMemory : public TPageSaver {
public:
    TPageSaverMemory();
    ~TPageSaverMemory() override;
    QString Undo(TDoc* doc) override;
    QString Redo(TDoc* doc) override;
    void AddUndo(TDataPageBase* table, const QString& hint) override;
    void AddRedo(TDataPageBase* table, const QString& hint) override;
    void AddUndo(TDataPageBase* table, const QString& hint, TDataPacket* record) override;
    void AddRedo(TDataPageBase* table, const QString& hint, TDataPacket* record) override;
    void RemoveUndoTop() override;
    void Clear() override;
    void ClearRedo() override;
    void SetSize(int n) override;
    int GetUndoCount() override;
    int GetRedoCount() override;
    QString GetUndoMessage() override;
    QString GetRedoMessage() override;

private:
    std::unique_ptr<TDataPageBase> MakeEntry(TDataPageBase* table, TDataPacket* record);
    void PushUndo(std::unique_ptr<TDataPageBase> entry, const QString& hint);
    void StepBack();
    // Puts entry back into its table; false when the table or record is gone.
    QString Restore(TDoc* doc, TDataPageBase* entry, const QString& hint, bool toRedo);

    std::vector<std::unique_ptr<TDataPageBase>> FStackUndo;
    QStringList FStackUndoHint;
    int FUndoPos = 0;
    std::vector<std::unique_ptr<TDataPageBase>> FStackReDo;
    QStringList FStackRedoHint;
};

// Stands in for a table of an unregistered class: keeps its bytes unchanged
// and reads back the leading fields so the document sees name and type.
class TSaveDataPage : public TDataPageBase {
    KV_CLASS(TSaveDataPage)
public:
    TSaveDataPage();
    void LoadDataStream(TStream& stream, int64_t size);
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPageBase* source) override;
    TMemoryStream& DataStream() { return FData; }

private:
    TMemoryStream FData;
};

// One record of any registered class held as a table.
class TRecContainerTable : public TDataPageBase {
    KV_CLASS(TRecContainerTable)
public:
    ~TRecContainerTable() override;
    // Holds a clone; raises "未注册数据类型：" + id for an unregistered class.
    void SetInnerRec(TDataPacket* record);
    TDataPacket* InnerRec() const { return FInnerRec; }
    int32_t InnerTypeId() const { return FInnerTypeId; }
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPageBase* source) override;

private:
    TDataPacket* FInnerRec = nullptr;
    int32_t FInnerTypeId = 0;
};
