/*
 * Holds the data of page settings, of their head and foot lines with fonts, and of data bindings,
 * and expands the "%name%" macros of printed text. Each data class carries its fields through the
 * same set of forms: binary stream, XML attributes and copying from another packet; head and foot
 * lines also go to an ini section. A page packet owns its head and foot, each of which owns three
 * fonts, and every operation is passed down that chain. Stream fields have no names, so reading
 * must follow the order of writing exactly, while XML and ini values are found by name.
 * TTransPrnStr stands apart and works on text only.
 */
#include "PageInfoBase.h"

#include "StreamUtils.h"
#include "SysIni.h"
#include "XMLUtils.h"

#include <QDate>
#include <QTime>

KV_CLASS_IMPL(TFontEx, TDataPacket) {}
KV_CLASS_IMPL(TPageHeadFootBase, TDataPacket) {}
KV_CLASS_IMPL(TPageInfoBase, TDataPacket) {}
KV_CLASS_IMPL(TDataBindDef, TDataPacket) {}

namespace {

// Turns the UTF-8 literals of this file, Chinese macro and font names among them, into QString.
QString S(const char* text) { return QString::fromUtf8(text); }

// The style letters of the XML coding, in bit order.
const struct {
    // One flag bit of FStyle, paired with the letter that stands for it in XML.
    TFontStyle Style;
    char Letter;
} StyleLetters[] = {{fsBold, 'B'}, {fsItalic, 'I'}, {fsUnderline, 'U'}, {fsStrikeOut, 'S'}};

}  // namespace

// ---------------------------------------------------------------- TFontEx

TFontEx::TFontEx() { FColor = clBlack; }

// Goes back to the state a new font is given, with black as the colour rather than 0 by omission.
void TFontEx::Clear()
{
    TDataPacket::Clear();
    FName.clear();
    FSize = 0;
    FColor = clBlack;
    FStyle = 0;
}

// Unlike the other packets here, a font writes no TDataPacket part, only its four fields.
// LoadFromStream leaves the base part out as well, and adding it on one side alone would shift
// everything that follows in the stream.
void TFontEx::SaveToStream(TStream& stream)
{
    WriteStreamString(stream, FName);
    WriteStreamInteger(stream, FSize);
    WriteStreamInteger(stream, FColor);
    // The style goes out as one byte holding the low four bits, one for each entry of
    // StyleLetters. A fifth style would need a wider mask here and in LoadFromStream.
    WriteStreamByte(stream, uint8_t(FStyle & 0x0F));
}

void TFontEx::LoadFromStream(TStream& stream)
{
    ReadStreamString(stream, FName);
    ReadStreamInteger(stream, FSize);
    ReadStreamInteger(stream, FColor);
    // The same mask as on saving, so stray high bits in a stream never reach FStyle.
    FStyle = ReadStreamByte(stream) & 0x0F;
}

// A source of another type, or a null one, fails the cast and leaves the font's own fields as they
// were; only the base part has then been handled.
void TFontEx::AssignFrom(TDataPacket* sou)
{
    TDataPacket::AssignFrom(sou);
    if (auto* f = dynamic_cast<TFontEx*>(sou)) {
        FName = f->FName;
        FSize = f->FSize;
        FColor = f->FColor;
        FStyle = f->FStyle;
    }
}

void TFontEx::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLAttr(XMLNode, QStringLiteral("FontName"), FName);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("FontSize"), FSize);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("FontColor"), FColor);
    // Builds the letters of the set bits in table order, so bold and underline together give "BU"
    // and a plain font gives an empty string.
    QString style;
    for (const auto& s : StyleLetters)
        if (FStyle & s.Style)
            style += QLatin1Char(s.Letter);
    WriteXMLAttr(XMLNode, QStringLiteral("FontStyle"), style);
}

// Reads what XMLEnCode wrote. Values are looked up by attribute name, so their order in the node
// does not matter.
void TFontEx::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    FName = ReadXMLAttr(XMLNode, QStringLiteral("FontName"));
    FSize = ReadXMLAttrInteger(XMLNode, QStringLiteral("FontSize"));
    FColor = ReadXMLAttrInteger(XMLNode, QStringLiteral("FontColor"));
    const QString style = ReadXMLAttr(XMLNode, QStringLiteral("FontStyle"));
    // Starting from 0 drops the style held before, since the loop only adds bits. Letters may come
    // in any order: "UB" gives the same style as "BU". They are matched by case, so "b" sets
    // nothing, and letters outside the table are ignored.
    FStyle = 0;
    for (const auto& s : StyleLetters)
        if (style.contains(QLatin1Char(s.Letter), Qt::CaseSensitive))
            FStyle |= s.Style;
}

// ---------------------------------------------------------------- TPageHeadFootBase

TPageHeadFootBase::TPageHeadFootBase()
    : FFontLeft(std::make_unique<TFontEx>()), FFontMid(std::make_unique<TFontEx>()),
      FFontRight(std::make_unique<TFontEx>())
{
}

TPageHeadFootBase::~TPageHeadFootBase() = default;

// Empties the line and its fonts without replacing the font objects, so pointers to them stay
// valid. The result has position 0 and font size 0, which differs from the ini defaults of 100 and
// 9 that LoadFromInf applies.
void TPageHeadFootBase::Clear()
{
    TDataPacket::Clear();
    FEnabled = false;
    FPos = 0;
    FLineType = 0;
    FLeft.clear();
    FMid.clear();
    FRight.clear();
    FImageFileLeft.clear();
    FImageFileMid.clear();
    FImageFileRight.clear();
    FFontLeft->Clear();
    FFontMid->Clear();
    FFontRight->Clear();
}

// Writes the base part, the flags and texts, the three fonts, then the image names. LoadFromStream
// repeats this order step by step, and a change on one side must be made on the other.
void TPageHeadFootBase::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamBoolean(stream, FEnabled);
    WriteStreamInteger(stream, FPos);
    WriteStreamInteger(stream, FLineType);
    WriteStreamString(stream, FLeft);
    WriteStreamString(stream, FMid);
    WriteStreamString(stream, FRight);
    // Each font writes its own record in the middle of this one, with no length in front, so the
    // font layout is part of the layout of the head or foot line.
    FFontLeft->SaveToStream(stream);
    FFontMid->SaveToStream(stream);
    FFontRight->SaveToStream(stream);
    WriteStreamString(stream, FImageFileLeft);
    WriteStreamString(stream, FImageFileMid);
    WriteStreamString(stream, FImageFileRight);
}

void TPageHeadFootBase::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    ReadStreamBoolean(stream, FEnabled);
    ReadStreamInteger(stream, FPos);
    ReadStreamInteger(stream, FLineType);
    ReadStreamString(stream, FLeft);
    ReadStreamString(stream, FMid);
    ReadStreamString(stream, FRight);
    FFontLeft->LoadFromStream(stream);
    FFontMid->LoadFromStream(stream);
    FFontRight->LoadFromStream(stream);
    ReadStreamString(stream, FImageFileLeft);
    ReadStreamString(stream, FImageFileMid);
    ReadStreamString(stream, FImageFileRight);
}

// Copies field by field from another head or foot line. A source of a different type gives only
// what TDataPacket::AssignFrom takes from it.
void TPageHeadFootBase::AssignFrom(TDataPacket* sou)
{
    TDataPacket::AssignFrom(sou);
    auto* l = dynamic_cast<TPageHeadFootBase*>(sou);
    // A null or foreign source has nothing more to give, and copying an object onto itself is
    // pointless.
    if (!l || l == this)
        return;
    FEnabled = l->FEnabled;
    FPos = l->FPos;
    FLineType = l->FLineType;
    FLeft = l->FLeft;
    FMid = l->FMid;
    FRight = l->FRight;
    FImageFileLeft = l->FImageFileLeft;
    FImageFileMid = l->FImageFileMid;
    FImageFileRight = l->FImageFileRight;
    // The fonts are copied by value into this object's own TFontEx instances. The two lines share
    // no font afterwards, and a later change to one does not show in the other.
    FFontLeft->AssignFrom(l->FFontLeft.get());
    FFontMid->AssignFrom(l->FFontMid.get());
    FFontRight->AssignFrom(l->FFontRight.get());
}

// Plain fields become attributes of the node, while each font is handed on under a name of its
// own. This keeps the three sets of equally named font attributes apart.
void TPageHeadFootBase::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLAttrBoolean(XMLNode, QStringLiteral("Enabled"), FEnabled);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("Pos"), FPos);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("LineType"), FLineType);
    WriteXMLAttr(XMLNode, QStringLiteral("Left"), FLeft);
    WriteXMLAttr(XMLNode, QStringLiteral("Mid"), FMid);
    WriteXMLAttr(XMLNode, QStringLiteral("Right"), FRight);
    WriteXMLPacket(XMLNode, QStringLiteral("FontLeft"), FFontLeft.get());
    WriteXMLPacket(XMLNode, QStringLiteral("FontMid"), FFontMid.get());
    WriteXMLPacket(XMLNode, QStringLiteral("FontRight"), FFontRight.get());
    WriteXMLAttr(XMLNode, QStringLiteral("ImageFileLeft"), FImageFileLeft);
    WriteXMLAttr(XMLNode, QStringLiteral("ImageFileMid"), FImageFileMid);
    WriteXMLAttr(XMLNode, QStringLiteral("ImageFileRight"), FImageFileRight);
}

void TPageHeadFootBase::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    FEnabled = ReadXMLAttrBoolean(XMLNode, QStringLiteral("Enabled"));
    FPos = ReadXMLAttrInteger(XMLNode, QStringLiteral("Pos"));
    FLineType = ReadXMLAttrInteger(XMLNode, QStringLiteral("LineType"));
    FLeft = ReadXMLAttr(XMLNode, QStringLiteral("Left"));
    FMid = ReadXMLAttr(XMLNode, QStringLiteral("Mid"));
    FRight = ReadXMLAttr(XMLNode, QStringLiteral("Right"));
    // The fonts are filled in place through their raw pointers; ownership stays with this object.
    ReadXMLPacket(XMLNode, QStringLiteral("FontLeft"), FFontLeft.get());
    ReadXMLPacket(XMLNode, QStringLiteral("FontMid"), FFontMid.get());
    ReadXMLPacket(XMLNode, QStringLiteral("FontRight"), FFontRight.get());
    FImageFileLeft = ReadXMLAttr(XMLNode, QStringLiteral("ImageFileLeft"));
    FImageFileMid = ReadXMLAttr(XMLNode, QStringLiteral("ImageFileMid"));
    FImageFileRight = ReadXMLAttr(XMLNode, QStringLiteral("ImageFileRight"));
}

// Writes the line into a section it shares with the page settings and the other line. Prefix keeps
// the keys apart: "PHead" and "PFoot" give "PHeadPos" and "PFootPos". Of each font only the name
// and size are written; colour and style have no key.
void TPageHeadFootBase::WriteToInf(TSysIniBase& Ini, const QString& Section, const QString& Prefix)
{
    Ini.WriteBoolean(Section, Prefix + QStringLiteral("Enabled"), FEnabled);
    Ini.WriteInteger(Section, Prefix + QStringLiteral("Pos"), FPos);
    Ini.WriteInteger(Section, Prefix + QStringLiteral("LineType"), FLineType);
    Ini.WriteString(Section, Prefix + QStringLiteral("Left"), FLeft);
    Ini.WriteString(Section, Prefix + QStringLiteral("Mid"), FMid);
    Ini.WriteString(Section, Prefix + QStringLiteral("Right"), FRight);
    Ini.WriteString(Section, Prefix + QStringLiteral("FontLName"), FFontLeft->Name());
    Ini.WriteInteger(Section, Prefix + QStringLiteral("FontLSize"), FFontLeft->Size());
    Ini.WriteString(Section, Prefix + QStringLiteral("FontMName"), FFontMid->Name());
    Ini.WriteInteger(Section, Prefix + QStringLiteral("FontMSize"), FFontMid->Size());
    Ini.WriteString(Section, Prefix + QStringLiteral("FontRName"), FFontRight->Name());
    Ini.WriteInteger(Section, Prefix + QStringLiteral("FontRSize"), FFontRight->Size());
    Ini.WriteString(Section, Prefix + QStringLiteral("ImageFileL"), FImageFileLeft);
    Ini.WriteString(Section, Prefix + QStringLiteral("ImageFileM"), FImageFileMid);
    Ini.WriteString(Section, Prefix + QStringLiteral("ImageFileR"), FImageFileRight);
}

// Reads the keys of WriteToInf under the same Prefix. Missing keys give a disabled line with empty
// texts and 9-point "宋体" fonts. Font colour and style are not in the file, so they keep the values
// they had before the call.
void TPageHeadFootBase::LoadFromInf(TSysIniBase& Ini, const QString& Section, const QString& Prefix)
{
    const QString song = S("宋体");
    FEnabled = Ini.ReadBoolean(Section, Prefix + QStringLiteral("Enabled"), false);
    // Counted in hundredths of a centimetre by TPageInfo::GetPageRange, so the default of 100 is 1
    // cm. That lies inside the default page margin of 1.5 cm, which therefore decides.
    FPos = Ini.ReadInteger(Section, Prefix + QStringLiteral("Pos"), 100);
    FLineType = Ini.ReadInteger(Section, Prefix + QStringLiteral("LineType"), 0);
    FLeft = Ini.ReadString(Section, Prefix + QStringLiteral("Left"), QString());
    FMid = Ini.ReadString(Section, Prefix + QStringLiteral("Mid"), QString());
    FRight = Ini.ReadString(Section, Prefix + QStringLiteral("Right"), QString());
    FFontLeft->SetName(Ini.ReadString(Section, Prefix + QStringLiteral("FontLName"), song));
    FFontLeft->SetSize(Ini.ReadInteger(Section, Prefix + QStringLiteral("FontLSize"), 9));
    FFontMid->SetName(Ini.ReadString(Section, Prefix + QStringLiteral("FontMName"), song));
    FFontMid->SetSize(Ini.ReadInteger(Section, Prefix + QStringLiteral("FontMSize"), 9));
    FFontRight->SetName(Ini.ReadString(Section, Prefix + QStringLiteral("FontRName"), song));
    FFontRight->SetSize(Ini.ReadInteger(Section, Prefix + QStringLiteral("FontRSize"), 9));
    FImageFileLeft = Ini.ReadString(Section, Prefix + QStringLiteral("ImageFileL"), QString());
    FImageFileMid = Ini.ReadString(Section, Prefix + QStringLiteral("ImageFileM"), QString());
    FImageFileRight = Ini.ReadString(Section, Prefix + QStringLiteral("ImageFileR"), QString());
}

// ---------------------------------------------------------------- TPageInfoBase

TPageInfoBase::TPageInfoBase()
    : FPageHead(std::make_unique<TPageHeadFootBase>()), FPageFoot(std::make_unique<TPageHeadFootBase>())
{
    // Marks a new packet with the current stream layout, the one SaveToStream writes.
    RaiseVersion(StreamVersion);
    FIsPortrait = true;
}

TPageInfoBase::~TPageInfoBase() = default;

// Sets numbers to 0, names to empty and the page to portrait. These are blank values and not
// usable page defaults: paper size, rate and line height are all 0 until TPageInfo::Initial, a
// load or an assignment fills them.
void TPageInfoBase::Clear()
{
    TDataPacket::Clear();
    FTop = FLeft = FBottom = FRight = FRate = 0;
    FIsPortrait = true;
    FBgmy = false;
    FPaperNum = 0;
    FPaperWidth = FPaperHeight = FVPaperWidth = FVPaperHeight = 0;
    FRowCnt = FColCnt = 0;
    FMergePage = FMergeUserDef = false;
    FMergeWidth = 0;
    FEnUserPaper = false;
    // Head and foot are emptied in place, so pointers handed out by PageHead() and PageFoot() stay
    // valid.
    FPageHead->Clear();
    FPageFoot->Clear();
    FStartPageNum = 0;
    FLineHeight = 0;
    FTitleFontName.clear();
    FFontName.clear();
    FHeadFontName.clear();
    FTitleFontRate = FFontRate = FHeadFontRate = 0;
    FExcelXRate = FExcelYRate = FExcelPageRate = 0;
}

// Writes the current layout only; older layouts are known to LoadFromStream alone. A field added
// here needs a higher StreamVersion and a matching branch in the loader, or streams already stored
// would be read out of step.
void TPageInfoBase::SaveToStream(TStream& stream)
{
    // Comes before the base part is written, because the fields below are in the current layout
    // and the version must say so whatever the object held before.
    RaiseVersion(StreamVersion);
    TDataPacket::SaveToStream(stream);
    WriteStreamDouble(stream, FTop);
    WriteStreamDouble(stream, FLeft);
    WriteStreamDouble(stream, FBottom);
    WriteStreamDouble(stream, FRight);
    WriteStreamDouble(stream, FRate);
    WriteStreamBoolean(stream, FIsPortrait);
    WriteStreamBoolean(stream, FBgmy);
    WriteStreamInteger(stream, FPaperNum);
    WriteStreamDouble(stream, FPaperWidth);
    WriteStreamDouble(stream, FPaperHeight);
    WriteStreamDouble(stream, FVPaperWidth);
    WriteStreamDouble(stream, FVPaperHeight);
    WriteStreamInteger(stream, FRowCnt);
    WriteStreamInteger(stream, FColCnt);
    WriteStreamBoolean(stream, FMergePage);
    WriteStreamBoolean(stream, FMergeUserDef);
    WriteStreamDouble(stream, FMergeWidth);
    WriteStreamBoolean(stream, FEnUserPaper);
    FPageHead->SaveToStream(stream);
    FPageFoot->SaveToStream(stream);
    WriteStreamInteger(stream, FStartPageNum);
    WriteStreamDouble(stream, FLineHeight);
    WriteStreamString(stream, FTitleFontName);
    WriteStreamInteger(stream, FTitleFontRate);
    WriteStreamString(stream, FFontName);
    WriteStreamInteger(stream, FFontRate);
    WriteStreamString(stream, FHeadFontName);
    WriteStreamInteger(stream, FHeadFontRate);
    WriteStreamInteger(stream, FExcelXRate);
    WriteStreamInteger(stream, FExcelYRate);
    WriteStreamInteger(stream, FExcelPageRate);
}

// Reads the current layout and one older form, told apart by a single flag. The two differ in
// three places: how the orientation is coded, where the start page number stands, and whether font
// names and rates are present. Everything else is common and read in one sequence.
void TPageInfoBase::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    // Asked only after the base part has been read. A version above StreamVersion is also read as
    // the current layout.
    const bool current = LoadVersion() >= StreamVersion;
    ReadStreamDouble(stream, FTop);
    ReadStreamDouble(stream, FLeft);
    ReadStreamDouble(stream, FBottom);
    ReadStreamDouble(stream, FRight);
    ReadStreamDouble(stream, FRate);
    // The older form holds a byte in which 0 is portrait, the opposite sense of FIsPortrait, so it
    // is compared with 0 and not taken over as a flag.
    if (current)
        ReadStreamBoolean(stream, FIsPortrait);
    else
        FIsPortrait = ReadStreamByte(stream) == 0;
    ReadStreamBoolean(stream, FBgmy);
    ReadStreamInteger(stream, FPaperNum);
    ReadStreamDouble(stream, FPaperWidth);
    ReadStreamDouble(stream, FPaperHeight);
    ReadStreamDouble(stream, FVPaperWidth);
    ReadStreamDouble(stream, FVPaperHeight);
    ReadStreamInteger(stream, FRowCnt);
    ReadStreamInteger(stream, FColCnt);
    ReadStreamBoolean(stream, FMergePage);
    ReadStreamBoolean(stream, FMergeUserDef);
    ReadStreamDouble(stream, FMergeWidth);
    ReadStreamBoolean(stream, FEnUserPaper);
    // In the older form the start page number stands before the head and foot, in the current one
    // after them. Just one of the two reads runs for a given stream; taking the wrong one would
    // make the head line start four fields' worth of meaning too early or late.
    if (!current)
        ReadStreamInteger(stream, FStartPageNum);
    FPageHead->LoadFromStream(stream);
    FPageFoot->LoadFromStream(stream);
    if (current)
        ReadStreamInteger(stream, FStartPageNum);
    ReadStreamDouble(stream, FLineHeight);
    // The older form goes from the line height straight to the Excel rates. The font names and
    // rates then keep what the object held before the load; call Clear first if old values must
    // not remain.
    if (current) {
        ReadStreamString(stream, FTitleFontName);
        ReadStreamInteger(stream, FTitleFontRate);
        ReadStreamString(stream, FFontName);
        ReadStreamInteger(stream, FFontRate);
        ReadStreamString(stream, FHeadFontName);
        ReadStreamInteger(stream, FHeadFontRate);
    }
    ReadStreamInteger(stream, FExcelXRate);
    ReadStreamInteger(stream, FExcelYRate);
    ReadStreamInteger(stream, FExcelPageRate);
}

// Copies all page fields from another page packet, including one of a derived class such as
// TPageInfo, since the cast accepts it. Other packet types give only their base part.
void TPageInfoBase::AssignFrom(TDataPacket* sou)
{
    TDataPacket::AssignFrom(sou);
    auto* p = dynamic_cast<TPageInfoBase*>(sou);
    // Stops for a null or foreign source, and for the object itself, before any page field is
    // touched.
    if (!p || p == this)
        return;
    FTop = p->FTop;
    FLeft = p->FLeft;
    FBottom = p->FBottom;
    FRight = p->FRight;
    FRate = p->FRate;
    FIsPortrait = p->FIsPortrait;
    FBgmy = p->FBgmy;
    FPaperNum = p->FPaperNum;
    FPaperWidth = p->FPaperWidth;
    FPaperHeight = p->FPaperHeight;
    FVPaperWidth = p->FVPaperWidth;
    FVPaperHeight = p->FVPaperHeight;
    FRowCnt = p->FRowCnt;
    FColCnt = p->FColCnt;
    FMergePage = p->FMergePage;
    FMergeUserDef = p->FMergeUserDef;
    FMergeWidth = p->FMergeWidth;
    FEnUserPaper = p->FEnUserPaper;
    // Head and foot are copied in depth, down to their fonts, so source and copy can be changed or
    // destroyed independently.
    FPageHead->AssignFrom(p->PageHead());
    FPageFoot->AssignFrom(p->PageFoot());
    FStartPageNum = p->FStartPageNum;
    FLineHeight = p->FLineHeight;
    FTitleFontName = p->FTitleFontName;
    FTitleFontRate = p->FTitleFontRate;
    FFontName = p->FFontName;
    FFontRate = p->FFontRate;
    FHeadFontName = p->FHeadFontName;
    FHeadFontRate = p->FHeadFontRate;
    FExcelXRate = p->FExcelXRate;
    FExcelYRate = p->FExcelYRate;
    FExcelPageRate = p->FExcelPageRate;
}

// Puts the page fields on the node itself and the head and foot under names of their own. The
// attribute names are the stored format: renaming one here without XMLDecode would lose the value
// on reading.
void TPageInfoBase::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("Top"), FTop);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("Left"), FLeft);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("Bottom"), FBottom);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("Right"), FRight);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("Rate"), FRate);
    WriteXMLAttrBoolean(XMLNode, QStringLiteral("IsPortrait"), FIsPortrait);
    WriteXMLAttrBoolean(XMLNode, QStringLiteral("Bgmy"), FBgmy);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("PaperNum"), FPaperNum);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("PaperWidth"), FPaperWidth);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("PaperHeight"), FPaperHeight);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("VPaperWidth"), FVPaperWidth);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("VPaperHeight"), FVPaperHeight);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("RowCnt"), FRowCnt);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("ColCnt"), FColCnt);
    WriteXMLAttrBoolean(XMLNode, QStringLiteral("MergePage"), FMergePage);
    WriteXMLAttrBoolean(XMLNode, QStringLiteral("MergeUserDef"), FMergeUserDef);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("MergeWidth"), FMergeWidth);
    WriteXMLAttrBoolean(XMLNode, QStringLiteral("EnUserPaper"), FEnUserPaper);
    WriteXMLPacket(XMLNode, QStringLiteral("PageHead"), FPageHead.get());
    WriteXMLPacket(XMLNode, QStringLiteral("PageFoot"), FPageFoot.get());
    WriteXMLAttrInteger(XMLNode, QStringLiteral("StartPageNum"), FStartPageNum);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("LineHeight"), FLineHeight);
    WriteXMLAttr(XMLNode, QStringLiteral("TitleFontName"), FTitleFontName);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("TitleFontRate"), FTitleFontRate);
    WriteXMLAttr(XMLNode, QStringLiteral("FontName"), FFontName);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("FontRate"), FFontRate);
    WriteXMLAttr(XMLNode, QStringLiteral("HeadFontName"), FHeadFontName);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("HeadFontRate"), FHeadFontRate);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("ExcelXRate"), FExcelXRate);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("ExcelYRate"), FExcelYRate);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("ExcelPageRate"), FExcelPageRate);
}

// Reads every attribute by name, so the version branches of LoadFromStream have no counterpart
// here. Each field is assigned from its read, whatever the object held before.
void TPageInfoBase::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    FTop = ReadXMLAttrFloat(XMLNode, QStringLiteral("Top"));
    FLeft = ReadXMLAttrFloat(XMLNode, QStringLiteral("Left"));
    FBottom = ReadXMLAttrFloat(XMLNode, QStringLiteral("Bottom"));
    FRight = ReadXMLAttrFloat(XMLNode, QStringLiteral("Right"));
    FRate = ReadXMLAttrFloat(XMLNode, QStringLiteral("Rate"));
    FIsPortrait = ReadXMLAttrBoolean(XMLNode, QStringLiteral("IsPortrait"));
    FBgmy = ReadXMLAttrBoolean(XMLNode, QStringLiteral("Bgmy"));
    FPaperNum = ReadXMLAttrInteger(XMLNode, QStringLiteral("PaperNum"));
    FPaperWidth = ReadXMLAttrFloat(XMLNode, QStringLiteral("PaperWidth"));
    FPaperHeight = ReadXMLAttrFloat(XMLNode, QStringLiteral("PaperHeight"));
    FVPaperWidth = ReadXMLAttrFloat(XMLNode, QStringLiteral("VPaperWidth"));
    FVPaperHeight = ReadXMLAttrFloat(XMLNode, QStringLiteral("VPaperHeight"));
    FRowCnt = ReadXMLAttrInteger(XMLNode, QStringLiteral("RowCnt"));
    FColCnt = ReadXMLAttrInteger(XMLNode, QStringLiteral("ColCnt"));
    FMergePage = ReadXMLAttrBoolean(XMLNode, QStringLiteral("MergePage"));
    FMergeUserDef = ReadXMLAttrBoolean(XMLNode, QStringLiteral("MergeUserDef"));
    FMergeWidth = ReadXMLAttrFloat(XMLNode, QStringLiteral("MergeWidth"));
    FEnUserPaper = ReadXMLAttrBoolean(XMLNode, QStringLiteral("EnUserPaper"));
    // Head and foot decode into the objects already owned, which are never null after
    // construction.
    ReadXMLPacket(XMLNode, QStringLiteral("PageHead"), FPageHead.get());
    ReadXMLPacket(XMLNode, QStringLiteral("PageFoot"), FPageFoot.get());
    FStartPageNum = ReadXMLAttrInteger(XMLNode, QStringLiteral("StartPageNum"));
    FLineHeight = ReadXMLAttrFloat(XMLNode, QStringLiteral("LineHeight"));
    FTitleFontName = ReadXMLAttr(XMLNode, QStringLiteral("TitleFontName"));
    FTitleFontRate = ReadXMLAttrInteger(XMLNode, QStringLiteral("TitleFontRate"));
    FFontName = ReadXMLAttr(XMLNode, QStringLiteral("FontName"));
    FFontRate = ReadXMLAttrInteger(XMLNode, QStringLiteral("FontRate"));
    FHeadFontName = ReadXMLAttr(XMLNode, QStringLiteral("HeadFontName"));
    FHeadFontRate = ReadXMLAttrInteger(XMLNode, QStringLiteral("HeadFontRate"));
    FExcelXRate = ReadXMLAttrInteger(XMLNode, QStringLiteral("ExcelXRate"));
    FExcelYRate = ReadXMLAttrInteger(XMLNode, QStringLiteral("ExcelYRate"));
    FExcelPageRate = ReadXMLAttrInteger(XMLNode, QStringLiteral("ExcelPageRate"));
}

// ---------------------------------------------------------------- TDataBindDef

TDataBindDef::TDataBindDef() = default;

// Blanks the base part and all ten fields, leaving the object ready to be filled again.
void TDataBindDef::Clear()
{
    TDataPacket::Clear();
    FPropPath.clear();
    FSource.clear();
    FGroup.clear();
    FValId.clear();
    FEnEmpty = false;
    FChkType = 0;
    FChkExpr.clear();
    FHint.clear();
    FRight.clear();
    FUserAttribs.clear();
}

// Writes the base part and then the fields in the fixed order that LoadFromStream expects.
// Neighbouring strings look alike in the stream, so two swapped lines would exchange their values
// without an error.
void TDataBindDef::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamString(stream, FPropPath);
    WriteStreamString(stream, FSource);
    WriteStreamString(stream, FGroup);
    WriteStreamString(stream, FValId);
    WriteStreamBoolean(stream, FEnEmpty);
    WriteStreamInteger(stream, FChkType);
    WriteStreamString(stream, FChkExpr);
    WriteStreamString(stream, FHint);
    WriteStreamString(stream, FRight);
    WriteStreamString(stream, FUserAttribs);
}

// There is no version branch here, unlike in TPageInfoBase: a stream has to hold exactly these
// fields in this order.
void TDataBindDef::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    ReadStreamString(stream, FPropPath);
    ReadStreamString(stream, FSource);
    ReadStreamString(stream, FGroup);
    ReadStreamString(stream, FValId);
    ReadStreamBoolean(stream, FEnEmpty);
    ReadStreamInteger(stream, FChkType);
    ReadStreamString(stream, FChkExpr);
    ReadStreamString(stream, FHint);
    ReadStreamString(stream, FRight);
    ReadStreamString(stream, FUserAttribs);
}

// A null source or one of another type leaves the binding fields untouched. Assigning an object to
// itself does no harm, as each field is a plain value copied onto itself.
void TDataBindDef::AssignFrom(TDataPacket* sou)
{
    TDataPacket::AssignFrom(sou);
    auto* d = dynamic_cast<TDataBindDef*>(sou);
    if (!d)
        return;
    FPropPath = d->FPropPath;
    FSource = d->FSource;
    FGroup = d->FGroup;
    FValId = d->FValId;
    FEnEmpty = d->FEnEmpty;
    FChkType = d->FChkType;
    FChkExpr = d->FChkExpr;
    FHint = d->FHint;
    FRight = d->FRight;
    FUserAttribs = d->FUserAttribs;
}

// All ten fields go out as attributes of the one node; there are no nested packets.
void TDataBindDef::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLAttr(XMLNode, QStringLiteral("PropPath"), FPropPath);
    WriteXMLAttr(XMLNode, QStringLiteral("Source"), FSource);
    WriteXMLAttr(XMLNode, QStringLiteral("Group"), FGroup);
    WriteXMLAttr(XMLNode, QStringLiteral("ValId"), FValId);
    WriteXMLAttrBoolean(XMLNode, QStringLiteral("EnEmpty"), FEnEmpty);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("ChkType"), FChkType);
    WriteXMLAttr(XMLNode, QStringLiteral("ChkExpr"), FChkExpr);
    WriteXMLAttr(XMLNode, QStringLiteral("Hint"), FHint);
    WriteXMLAttr(XMLNode, QStringLiteral("Right"), FRight);
    WriteXMLAttr(XMLNode, QStringLiteral("UserAttribs"), FUserAttribs);
}

// Takes the attributes back by the names XMLEnCode gives them.
void TDataBindDef::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    FPropPath = ReadXMLAttr(XMLNode, QStringLiteral("PropPath"));
    FSource = ReadXMLAttr(XMLNode, QStringLiteral("Source"));
    FGroup = ReadXMLAttr(XMLNode, QStringLiteral("Group"));
    FValId = ReadXMLAttr(XMLNode, QStringLiteral("ValId"));
    FEnEmpty = ReadXMLAttrBoolean(XMLNode, QStringLiteral("EnEmpty"));
    FChkType = ReadXMLAttrInteger(XMLNode, QStringLiteral("ChkType"));
    FChkExpr = ReadXMLAttr(XMLNode, QStringLiteral("ChkExpr"));
    FHint = ReadXMLAttr(XMLNode, QStringLiteral("Hint"));
    FRight = ReadXMLAttr(XMLNode, QStringLiteral("Right"));
    FUserAttribs = ReadXMLAttr(XMLNode, QStringLiteral("UserAttribs"));
}

// ---------------------------------------------------------------- TTransPrnStr

QString TTransPrnStr::RemoveBareLineFeeds(const QString& Text)
{
    // Copies the text and leaves out each line feed that has no carriage return right before it:
    // "a\nb\r\nc" becomes "ab\r\nc". Lone carriage returns stay.
    QString out;
    out.reserve(Text.size());
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const QChar c = Text.at(i);
        // The look back is into Text, not into the output, so in "\r\n\n" the second line feed
        // follows a line feed and is dropped. Testing i == 0 first keeps at(i - 1) inside the
        // text.
        if (c == QLatin1Char('\n') && (i == 0 || Text.at(i - 1) != QLatin1Char('\r')))
            continue;
        out += c;
    }
    return out;
}

// Puts Value in place of "%Name%" in Text itself. The percent signs on both sides belong to the
// match, which is why "%页码%" is not found inside "%原页码%".
void TTransPrnStr::ReplaceMacro(QString& Text, const QString& Name, const QString& Value)
{
    const QString macro = QLatin1Char('%') + Name + QLatin1Char('%');
    // One call replaces the first occurrence only: "%a%-%a%" with the value 1 becomes "1-%a%". An
    // empty Value removes the macro, and a text without it is unchanged.
    const qsizetype at = Text.indexOf(macro);
    if (at >= 0)
        Text.replace(at, macro.size(), Value);
}

// Gives the table as lines joined by CR LF, with none after the last line.
QString TTransPrnStr::GetTransTable() { return FTransTable.join(QStringLiteral("\r\n")); }

void TTransPrnStr::SetTransTable(const QString& v) { FTransTable = SplitTextLines(v); }

// Expands the user's table first and the built-in page, date and time macros after it, then passes
// the result through AfterTrans. Because of this order a table value may itself contain a built-in
// macro, and a table line named like a built-in one takes its first occurrence. Unknown macros
// stay in the text as written.
QString TTransPrnStr::TransStr(const QString& Text)
{
    if (Text.isEmpty())
        return {};
    // Every macro is "%name%": a text without a "%" has none (a table value
    // only comes in where a macro stood).
    if (!Text.contains(QLatin1Char('%')))
        return AfterTrans(Text);
    // Works on a copy, as ReplaceMacro changes its argument and the caller's text must stay as it
    // is.
    QString text = Text;
    // The date to print is taken from FSysPrintDate in the form "2024-3-5". An empty or unreadable
    // one falls back to today, so the date macros always have a valid date.
    QDate date = QDate::fromString(FSysPrintDate.trimmed(), QStringLiteral("yyyy-M-d"));
    if (!date.isValid())
        date = QDate::currentDate();
    for (const QString& line : FTransTable) {
        // The first "=" ends the name, so "a=b=c" sets "%a%" to "b=c". Names and values are not
        // trimmed.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" (-1) and lines with nothing before it (0), which would otherwise
        // look for "%%".
        if (eq < 1)
            continue;
        ReplaceMacro(text, line.left(eq), line.mid(eq + 1));
    }
    // A default total of 1 or more overrides the counted pages. With page 3, a default of 20 and
    // 12 pages counted, "%页%" gives "3/20" and "%总页数%" gives "20", while "%原总页数%" still gives
    // "12".
    const int total = FDefaultTotalPage >= 1 ? FDefaultTotalPage : FPageCount;
    ReplaceMacro(text, S("页"), QString::number(FPageNum) + QLatin1Char('/') + QString::number(total));
    // Only this macro adds the base: page 3 with a base of 100 prints 103, while "%原页码%" and the
    // first half of "%页%" stay at 3.
    ReplaceMacro(text, S("页码"), QString::number(FPageNum + FPageNumBase));
    ReplaceMacro(text, S("总页数"), QString::number(total));
    ReplaceMacro(text, S("原页码"), QString::number(FPageNum));
    ReplaceMacro(text, S("原总页数"), QString::number(FPageCount));
    // Year, month and day are padded with zeros to 4, 2 and 2 digits, so 5 March gives "03" and
    // "05".
    ReplaceMacro(text, S("年"), QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')));
    ReplaceMacro(text, S("月"), QStringLiteral("%1").arg(date.month(), 2, 10, QLatin1Char('0')));
    ReplaceMacro(text, S("日"), QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0')));
    // The time is the clock's at the moment of the call, even when FSysPrintDate sets another
    // date, so two calls can differ.
    ReplaceMacro(text, S("时间"), QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
    return AfterTrans(text);
}

// Returns the text unchanged. TransStr passes every non-empty text through here, with or without
// macros.
QString TTransPrnStr::AfterTrans(const QString& Text) { return Text; }

// Lets a font name through only if it begins with a Chinese character and otherwise answers "宋体".
// "Arial" becomes "宋体", while "黑体" comes back as it is.
QString CheckHeadFootFontName(const QString& face)
{
    const QString song = S("宋体");
    // The length test also covers the empty name and a lone "@", so both at(0) and at(1) exist
    // below.
    if (face == S("方正姚体") || face.size() < 2)
        return song;
    // A leading "@" is stepped over for the test only; "@黑体" is accepted and returned with its
    // "@".
    const QChar first = face.at(0) == QLatin1Char('@') ? face.at(1) : face.at(0);
    // Just the first character is tested, so Latin letters later in the name do not matter.
    if (first.unicode() < 0x4E00 || first.unicode() > 0x9FA5)
        return song;
    return face;
}
