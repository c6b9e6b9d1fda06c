/*
 * Stores colour schemes and sets up the global line-type and colour managers. A scheme holds ten
 * fixed colours, reached by position through Named, and two parallel lists that pair a colour with
 * a name at the same index. Saving, loading and copying walk the fixed colours in Named's order
 * and then handle the lists. InitGrpBase loads the managers from the system folder, and the
 * Def...Color functions read the first scheme, creating manager and scheme when there is none yet.
 */
#include "ColorDefs.h"

#include "StreamUtils.h"
#include "SysDir.h"
#include "XMLUtils.h"

#include <QFileInfo>

KV_CLASS_IMPL(TColorDefs, TDataPacket) {}
KV_CLASS_IMPL(TColorManager, TNorDataList) {}

namespace {
// These are the XML keys and must stay in the same order as the array in Named; changing a
// spelling would cut the link to files already saved.
const char* const kNamed[10] = {"BackGround", "BackGrid", "Selected", "SelectBox", "Track",
                                "Drag",       "Cursor",   "AixeCur",  "GrpPara",   "PosCursor"};
constexpr int kMaxIndex = 100;
}

TColorDefs::TColorDefs()
{
    Clear();
}

// i must be 0 to 9 and is not checked. The order here is also the stream order, so rearranging it
// would mix up colours in saved streams.
TColor* TColorDefs::Named(int i)
{
    TColor* f[10] = {&BackGround, &BackGrid, &Selected, &SelectBox, &Track, &Drag, &Cursor, &AixeCur, &GrpPara, &PosCursor};
    return f[i];
}

void TColorDefs::Clear()
{
    TDataPacket::Clear();
    BackGround = TColor(0);
    BackGrid = TColor(0x0000FF);
    Selected = TColor(0x808080);
    SelectBox = TColor(0xFFFFFF);
    Track = TColor(0xFFFFFF);
    Drag = TColor(0xFF0000);
    Cursor = TColor(0xFFFFFF);
    AixeCur = TColor(0);
    GrpPara = TColor(0xDE60F9);
    PosCursor = TColor(0xFFFFFF);
    FColors.clear();
    FNames.clear();
}

void TColorDefs::SaveToStream(TStream& stream)
{
    // The fixed colours are written without keys, so LoadFromStream must read in exactly this
    // sequence: base data, ten integers, colours, names.
    TDataPacket::SaveToStream(stream);
    for (int i = 0; i < 10; ++i)
        WriteStreamInteger(stream, static_cast<int32_t>(*Named(i)));
    WriteStreamIntArray(stream, FColors);
    WriteStreamStrings(stream, FNames);
}

void TColorDefs::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    for (int i = 0; i < 10; ++i)
        *Named(i) = TColor(ReadStreamInteger(stream));
    ReadStreamIntArray(stream, FColors);
    ReadStreamStrings(stream, FNames);
}

void TColorDefs::AssignFrom(TDataPacket* sou)
{
    // A null source or one of another class fails the cast, and then only the base class gets to
    // handle it; assigning to itself skips the copying.
    if (auto* s = dynamic_cast<TColorDefs*>(sou); s && s != this) {
        for (int i = 0; i < 10; ++i)
            *Named(i) = *s->Named(i);
        FColors = s->FColors;
        FNames = s->FNames;
    }
    TDataPacket::AssignFrom(sou);
}

void TColorDefs::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    for (int i = 0; i < 10; ++i)
        WriteXMLInteger(XMLNode, QString::fromLatin1(kNamed[i]), static_cast<int32_t>(*Named(i)));
    WriteXMLIntArray(XMLNode, QStringLiteral("Colors"), FColors);
    WriteXMLStrings(XMLNode, QStringLiteral("Names"), FNames);
}

void TColorDefs::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    for (int i = 0; i < 10; ++i)
        *Named(i) = TColor(ReadXMLInteger(XMLNode, QString::fromLatin1(kNamed[i])));
    ReadXMLIntArray(XMLNode, QStringLiteral("Colors"), FColors);
    ReadXMLStrings(XMLNode, QStringLiteral("Names"), FNames);
}

void TColorDefs::AddColorDef(const QString& Name, int Index, TColor Color)
{
    if (Name.isEmpty() || Index < 0 || Index >= kMaxIndex)
        return;
    // Slots skipped on the way get colour 0 and an empty name: with two colours, adding index 4
    // makes five entries, of which 2 and 3 are blank. For an index already present, Color is
    // ignored.
    if (static_cast<int>(FColors.size()) < Index + 1) {
        FColors.resize(static_cast<size_t>(Index) + 1, 0);
        while (FNames.size() < Index + 1)
            FNames.append(QString());
        FColors[static_cast<size_t>(Index)] = static_cast<int32_t>(Color);
    }
    while (FNames.size() < Index + 1)  // a names list shorter than the colours (read from a file)
        FNames.append(QString());
    FNames[Index] = Name;
}

// Names are compared without regard to case and the first match is taken; an unknown name changes
// nothing.
void TColorDefs::DelColorDef(const QString& Name)
{
    int i = -1;
    for (int k = 0; k < FNames.size(); ++k)
        if (FNames[k].compare(Name, Qt::CaseInsensitive) == 0) {
            i = k;
            break;
        }
    if (i < 0)
        return;
    if (i == FNames.size() - 1) {
        FNames.removeAt(i);
        if (!FColors.empty())
            FColors.pop_back();
    } else {
        // Removing an inner entry would shift the later ones, and indices held elsewhere would
        // then point at other colours. Deleting index 1 of three therefore leaves index 2 where it
        // is.
        FNames[i].clear();
        SetColors(i, TColor(0));
    }
}

TColor TColorDefs::GetColors(int n) const
{
    if (n < 0 || n >= static_cast<int>(FColors.size()))
        return TColor(0);
    return TColor(FColors[static_cast<size_t>(n)]);
}

void TColorDefs::SetColors(int n, TColor Value)
{
    if (n >= 0 && n < static_cast<int>(FColors.size()))
        FColors[static_cast<size_t>(n)] = static_cast<int32_t>(Value);
}

void TColorDefs::SetColorByName(const QString& Name, TColor Color)
{
    for (int k = 0; k < FNames.size(); ++k)
        if (FNames[k].compare(Name, Qt::CaseInsensitive) == 0) {
            // SetColors ignores an index past the colour list, which can happen when the names
            // list is the longer one.
            SetColors(k, Color);
            return;
        }
}

TColorManager::TColorManager()
{
    // Sets the class for new records, so that the one GetDefaultDef adds is a TColorDefs and
    // matches its cast.
    SetNewRecordClass(TColorDefs::StaticClass());
}

TColorDefs* TColorManager::GetDefaultDef()
{
    // Asking for the default scheme can change the manager: an empty one holds one record
    // afterwards.
    if (GetCount() == 0)
        AddNew();
    return ItemAs<TColorDefs>(0);
}

TLineTypeManager* LineTypeManager = nullptr;
TColorManager* ColorManager = nullptr;

void InitGrpBase(const QString& SysFolder)
{
    // Frees earlier instances first, including a colour manager that DefaultDef made before
    // start-up.
    DoneGrpBase();
    LineTypeManager = new TLineTypeManager();
    LineTypeManager->LoadFromFile(SysFolder + QStringLiteral("LineType.txt"));
    ColorManager = new TColorManager();
    try {
        const QString fn = SysFolder + QStringLiteral("DefaultColor.def");
        if (QFileInfo::exists(fn))
            ColorManager->LoadFromFile(fn);
    } catch (const std::exception&) {
        // Records read before the failure are dropped, so GetDefaultDef builds a fresh scheme
        // rather than using half a file.
        ColorManager->Clear();
    }
}

void InitGrpBase()
{
    InitGrpBase(SysDir().System());
}

void DoneGrpBase()
{
    delete ColorManager;
    // Resetting the pointers makes a repeated call harmless and lets DefaultDef see that there is
    // no manager.
    ColorManager = nullptr;
    delete LineTypeManager;
    LineTypeManager = nullptr;
}

namespace {
TColorDefs* DefaultDef()
{
    if (!ColorManager)  // before start-up: the defaults all the same
        ColorManager = new TColorManager();
    return ColorManager->GetDefaultDef();
}
}

// The scheme is looked up on each call, so a change to its colours shows the next time one of
// these is called.
TColor DefBackGroundColor() { return DefaultDef()->BackGround; }
TColor DefSelectedColor() { return DefaultDef()->Selected; }
TColor DefTrackColor() { return DefaultDef()->Track; }
