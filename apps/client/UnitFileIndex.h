// One file or folder of the cloud folder.
#pragma once

#include "QzWorkZoneDefs.h"

// The mark a listed file carries (its DataTag) while the service has lost
// its content ("Missing" in the listing): a device holding that content
// sends it again.
constexpr int32_t RemoteContentLost = -1;

class TFileIndex : public TFileAttribRec {
    KV_CLASS(TFileIndex)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    // A folder's path ends with "/".
    bool IsDir() const { return !Path.isEmpty() && Path.endsWith(QLatin1Char('/')); }

    // Relative to the cloud root, "/" separators.
    QString Path;
    // Lower-case hexadecimal MD5 of the content.
    QString FileId;
    int64_t Size = 0;
    QString UploadId;
    // The file's attribute text; a drawing's is the XML text of a TDrawAttrib.
    QString Attribs;
};
