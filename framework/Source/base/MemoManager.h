// IMemoManager: a memo store that keeps data belonging to a record outside
// it, addressed by the owner's GUID and an index, each with a format number.
#pragma once

#include "Classes.h"
#include "Guid.h"

#include <QString>
#include <cstdint>

class TDataPacket;
class TDataList;
class TObject;

class IMemoManager {
public:
    static constexpr const char* IIDText = "{A4B0A56E-0277-4D93-B75C-B3A4170B9F13}";
    // Results: 0 for success, -4 when the owner or index is not there.
    static constexpr int32_t NotFound = -4;

    virtual ~IMemoManager() = default;
    virtual int32_t LoadIndex() = 0;
    virtual int32_t SaveIndex() = 0;
    virtual int32_t ClearAll() = 0;
    virtual int32_t WriteText(const GUID& owner, int32_t index, int32_t format, const QString& text) = 0;
    virtual int32_t ReadText(const GUID& owner, int32_t index, int32_t& format, QString& text) = 0;
    virtual int32_t DeleteMemo(const GUID& owner, int32_t index) = 0;
    virtual int32_t WritePacket(const GUID& owner, int32_t index, int32_t format, TDataPacket* record) = 0;
    virtual int32_t ReadPacket(const GUID& owner, int32_t index, int32_t& format, TDataPacket* record) = 0;
    virtual int32_t WriteObject(const GUID& owner, int32_t index, int32_t format, TObject* object) = 0;
    // The caller owns the new object.
    virtual int32_t ReadObject(const GUID& owner, int32_t index, int32_t& format, TObject*& object) = 0;
    virtual int32_t GetFormat(const GUID& owner, int32_t index, int32_t& format) = 0;
    virtual bool HasMemos(const GUID& owner) = 0;
    virtual int32_t ListByFormat(int32_t format, TDataList* list) = 0;
    virtual int32_t DeleteAll(const GUID& owner) = 0;
    virtual int32_t CopyMemos(const GUID& target, const GUID& source) = 0;
    virtual int32_t ExportMemos(const GUID& owner, TStream& stream) = 0;
    virtual int32_t ImportMemos(const GUID& owner, TStream& stream) = 0;
    virtual void ExportAll(TStream& stream) = 0;
    virtual void ImportAll(TStream& stream) = 0;
};
