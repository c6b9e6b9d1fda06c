// Colour schemes of the legacy drawing layer and its start-up: the
// program-wide line-type catalogue and colour manager.
#pragma once

#include "DataList.h"
#include "LineType.h"
#include "StreamUtils.h"
#include "UITypes.h"

#include <QStringList>

class TColorDefs : public TDataPacket {
    KV_CLASS(TColorDefs)
public:
    TColorDefs();

    void Clear() override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    // Nothing for an empty name or an index outside 0 .. 99; a new index
    // lengthens both lists, an existing one only gets the name.
    void AddColorDef(const QString& Name, int Index, TColor Color);
    // The last entry is removed; an inner one is blanked (name empty, colour 0).
    void DelColorDef(const QString& Name);
    // 0 outside the list.
    TColor GetColors(int n) const;
    // Nothing outside the list.
    void SetColors(int n, TColor Value);
    void SetColorByName(const QString& Name, TColor Color);

    int ColorCount() const { return static_cast<int>(FColors.size()); }
    const TIntArray& ColorList() const { return FColors; }
    const QStringList& Names() const { return FNames; }

    TColor BackGround, BackGrid, Selected, SelectBox, Track, Drag, Cursor, AixeCur, GrpPara, PosCursor;

private:
    TColor* Named(int i);
    TIntArray FColors;
    QStringList FNames;
};

class TColorManager : public TNorDataList {
    KV_CLASS(TColorManager)
public:
    TColorManager();
    // The first scheme; a default one is added to an empty manager first.
    TColorDefs* GetDefaultDef();
};

// The program-wide instances; nil before InitGrpBase and after DoneGrpBase.
extern TLineTypeManager* LineTypeManager;
extern TColorManager* ColorManager;

// Creates both from "LineType.txt" and "DefaultColor.def" in SysFolder (the
// system folder, ending with "/"); a missing or damaged colour file leaves
// the manager empty, so the defaults apply. Replaces earlier instances.
void InitGrpBase(const QString& SysFolder);
// InitGrpBase with the program's system folder (SysDir().System()).
void InitGrpBase();
void DoneGrpBase();

TColor DefBackGroundColor();
TColor DefSelectedColor();
TColor DefTrackColor();
