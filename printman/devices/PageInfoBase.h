// The page description of every print table and report: paper, margins,
// scale, orientation, merged output over several sheets, a head and a foot
// line of three parts with their fonts, table fonts and the Excel scales; the
// binding record of report cells; and the page-macro expander that turns head
// and foot texts such as "第%页码%页" into printed text.
#pragma once

#include "DataPacket.h"
#include "Graphics.h"

#include <QString>
#include <QStringList>
#include <memory>

class TSysIniBase;

// A property Name over the field FName: Name() and SetName(v).
#define PRINTMAN_PROP(Type, Name)                  \
public:                                            \
    Type Name() const { return F##Name; }          \
    void Set##Name(Type v) { F##Name = v; }        \
                                                   \
protected:                                         \
    Type F##Name{};

// A font of a head or foot part. Stored only inside a head or foot line.
class TFontEx : public TDataPacket {
    KV_CLASS(TFontEx)
    PRINTMAN_PROP(QString, Name)
    PRINTMAN_PROP(int32_t, Size)
    PRINTMAN_PROP(TColor, Color)
    PRINTMAN_PROP(TFontStyles, Style)

public:
    TFontEx();
    void Clear() override;
    // Name, size, colour and one style byte; no packet base record.
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;
};

// One page head or page foot line of three parts.
class TPageHeadFootBase : public TDataPacket {
    KV_CLASS(TPageHeadFootBase)
    PRINTMAN_PROP(bool, Enabled)
    // Distance from the paper edge in 0.1 mm.
    PRINTMAN_PROP(int32_t, Pos)
    // 0 none, 1 thin, 2 thick, 3 double.
    PRINTMAN_PROP(int32_t, LineType)
    PRINTMAN_PROP(QString, Left)
    PRINTMAN_PROP(QString, Mid)
    PRINTMAN_PROP(QString, Right)
    PRINTMAN_PROP(QString, ImageFileLeft)
    PRINTMAN_PROP(QString, ImageFileMid)
    PRINTMAN_PROP(QString, ImageFileRight)

public:
    TPageHeadFootBase();
    ~TPageHeadFootBase() override;

    TFontEx* FontLeft() const { return FFontLeft.get(); }
    TFontEx* FontMid() const { return FFontMid.get(); }
    TFontEx* FontRight() const { return FFontRight.get(); }

    void Clear() override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    // The line as keys Prefix + name of a section of the open settings file.
    virtual void WriteToInf(TSysIniBase& Ini, const QString& Section, const QString& Prefix);
    virtual void LoadFromInf(TSysIniBase& Ini, const QString& Section, const QString& Prefix);

protected:
    std::unique_ptr<TFontEx> FFontLeft;
    std::unique_ptr<TFontEx> FFontMid;
    std::unique_ptr<TFontEx> FFontRight;
};

class TPageInfoBase : public TDataPacket {
    KV_CLASS(TPageInfoBase)
    // Margins in cm.
    PRINTMAN_PROP(double, Top)
    PRINTMAN_PROP(double, Left)
    PRINTMAN_PROP(double, Bottom)
    PRINTMAN_PROP(double, Right)
    // Print scale in percent.
    PRINTMAN_PROP(double, Rate)
    PRINTMAN_PROP(bool, IsPortrait)
    // The table fills the page ("表格满页").
    PRINTMAN_PROP(bool, Bgmy)
    // Index in the paper list (0 A3, 1 A4, ... 9 user-defined).
    PRINTMAN_PROP(int32_t, PaperNum)
    PRINTMAN_PROP(double, PaperWidth)
    PRINTMAN_PROP(double, PaperHeight)
    PRINTMAN_PROP(double, VPaperWidth)
    PRINTMAN_PROP(double, VPaperHeight)
    PRINTMAN_PROP(int32_t, RowCnt)
    PRINTMAN_PROP(int32_t, ColCnt)
    PRINTMAN_PROP(bool, MergePage)
    PRINTMAN_PROP(bool, MergeUserDef)
    PRINTMAN_PROP(double, MergeWidth)
    PRINTMAN_PROP(bool, EnUserPaper)
    PRINTMAN_PROP(int32_t, StartPageNum)
    // Table row height as a factor of the line height ("倍行高").
    PRINTMAN_PROP(double, LineHeight)
    PRINTMAN_PROP(QString, TitleFontName)
    PRINTMAN_PROP(int32_t, TitleFontRate)
    PRINTMAN_PROP(QString, FontName)
    PRINTMAN_PROP(int32_t, FontRate)
    PRINTMAN_PROP(QString, HeadFontName)
    PRINTMAN_PROP(int32_t, HeadFontRate)
    PRINTMAN_PROP(int32_t, ExcelXRate)
    PRINTMAN_PROP(int32_t, ExcelYRate)
    PRINTMAN_PROP(int32_t, ExcelPageRate)

public:
    static constexpr int32_t StreamVersion = 1010;

    TPageInfoBase();
    ~TPageInfoBase() override;

    TPageHeadFootBase* PageHead() const { return FPageHead.get(); }
    TPageHeadFootBase* PageFoot() const { return FPageFoot.get(); }

    void Clear() override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

protected:
    std::unique_ptr<TPageHeadFootBase> FPageHead;
    std::unique_ptr<TPageHeadFootBase> FPageFoot;
};

// How a report cell is bound to a model property and checked.
class TDataBindDef : public TDataPacket {
    KV_CLASS(TDataBindDef)
    PRINTMAN_PROP(QString, PropPath)
    PRINTMAN_PROP(QString, Source)
    PRINTMAN_PROP(QString, Group)
    PRINTMAN_PROP(QString, ValId)
    PRINTMAN_PROP(bool, EnEmpty)
    // 0 none, 1 pattern, 2 range, 3 greater, 4 less, 5 contains, 6 numeric.
    PRINTMAN_PROP(int32_t, ChkType)
    PRINTMAN_PROP(QString, ChkExpr)
    PRINTMAN_PROP(QString, Hint)
    PRINTMAN_PROP(QString, Right)
    PRINTMAN_PROP(QString, UserAttribs)

public:
    TDataBindDef();
    void Clear() override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;
};

// The page-macro expander of head, foot and title texts.
class ITransPrnStr {
public:
    virtual ~ITransPrnStr() = default;
    // Text without every LF that does not follow a CR.
    virtual QString RemoveBareLineFeeds(const QString& Text) = 0;
    // Replaces the first "%" Name "%" of Text by Value.
    virtual void ReplaceMacro(QString& Text, const QString& Name, const QString& Value) = 0;
    virtual QString TransStr(const QString& Text) = 0;
    virtual int GetDefaultTotalPage() = 0;
    virtual int GetPageCount() = 0;
    virtual int GetPageNum() = 0;
    virtual int GetPageNumBase() = 0;
    virtual QString GetSysPrintDate() = 0;
    virtual QString GetTransTable() = 0;
    virtual void SetDefaultTotalPage(int v) = 0;
    virtual void SetPageCount(int v) = 0;
    virtual void SetPageNum(int v) = 0;
    virtual void SetPageNumBase(int v) = 0;
    virtual void SetSysPrintDate(const QString& v) = 0;
    virtual void SetTransTable(const QString& v) = 0;
};

class TTransPrnStr : public ITransPrnStr {
public:
    QString RemoveBareLineFeeds(const QString& Text) override;
    void ReplaceMacro(QString& Text, const QString& Name, const QString& Value) override;
    QString TransStr(const QString& Text) override;
    int GetDefaultTotalPage() override { return FDefaultTotalPage; }
    int GetPageCount() override { return FPageCount; }
    int GetPageNum() override { return FPageNum; }
    int GetPageNumBase() override { return FPageNumBase; }
    QString GetSysPrintDate() override { return FSysPrintDate; }
    QString GetTransTable() override;
    void SetDefaultTotalPage(int v) override { FDefaultTotalPage = v; }
    void SetPageCount(int v) override { FPageCount = v; }
    void SetPageNum(int v) override { FPageNum = v; }
    void SetPageNumBase(int v) override { FPageNumBase = v; }
    void SetSysPrintDate(const QString& v) override { FSysPrintDate = v; }
    void SetTransTable(const QString& v) override;

protected:
    // The last step of TransStr, for descendants.
    virtual QString AfterTrans(const QString& Text);

    QStringList FTransTable;
    QString FSysPrintDate;
    int FDefaultTotalPage = 0;
    int FPageCount = 0;
    int FPageNum = 0;
    int FPageNumBase = 0;
};

// Head and foot faces are faces with Chinese names: "宋体" for anything else.
QString CheckHeadFootFontName(const QString& face);
