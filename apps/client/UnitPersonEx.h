// A user profile of the authorization service.
#pragma once

#include "DataPacket.h"
#include "DateUtils.h"
#include "StreamUtils.h"

// The fields stand in the order in which the stream carries them; a new one has to be added to the
// save, load, copy, clear and XML code as well.
class TPerson : public TDataPacket {
    KV_CLASS(TPerson)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    // Every value is a child element named like the field.
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    int32_t GroupIdsCount() const { return static_cast<int32_t>(GroupIds.size()); }
    // A negative count is taken as 0, so -3 empties the list. The test must come before the cast,
    // which would turn -3 into a huge size.
    void SetGroupIdsCount(int32_t n) { GroupIds.resize(n > 0 ? static_cast<size_t>(n) : 0); }

    QString UniqID, IDCard, NickName, Name, Detail;
    int32_t Sex = 0;
    QString Birthday, Tel1, Tel2, Mob1, Mob2, EMail, QQ, WeiChat, WeiBo, WebUrl, HeadUrl, Memo, Organization,
        Position, Address, Zip, County, Province, City;
    TIntArray GroupIds;
    QString Area, TypeCode, ClassCode, Tags, ExtParm, State;
    TDateTime RegDate = 0;
    int32_t CheckSign = 0;
    QString LastModify;
    TDateTime LastModifyTime = 0;
};
