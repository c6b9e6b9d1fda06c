// Complex line types: a cyclic pattern of gaps, dashes, dots and short texts
// laid along straight lines and arcs. Each item knows how far it advances and
// what it leaves behind (TLineItem pieces); the drawing canvas walks the
// pattern with LayLinePattern / LayArcPattern and renders the pieces.
#pragma once

#include "Primary.h"
#include "VectorTypes.h"

#include <QString>
#include <memory>
#include <vector>

// ---- pieces left by the items

class TLineItem {
public:
    virtual ~TLineItem() = default;
};

class TLineDot : public TLineItem {
public:
    explicit TLineDot(const TVec2& ap) : p(ap) {}
    TVec2 p;
};

// A straight piece; on arcs the chord of the dash.
class TLineLine : public TLineItem {
public:
    TLineLine(const TVec2& asp, const TVec2& aep) : sp(asp), ep(aep) {}
    TVec2 sp, ep;
};

// A text at cp reading along Dir; owns its style.
class TLineText : public TLineItem {
public:
    TVec2 cp;
    TVec2 Dir;
    QString Text;
    std::unique_ptr<TTextStyle> Style;
};

using TLineItemList = std::vector<std::unique_ptr<TLineItem>>;

// ---- pattern items

class TLineTypeItem {
public:
    virtual ~TLineTypeItem() = default;

    // A new item of the same kind and data; the caller owns it.
    virtual std::unique_ptr<TLineTypeItem> NewCopy() const = 0;
    // One step along a straight line of unit direction Dir; False when the
    // line is used up (nothing changes then).
    virtual bool Move(const TVec2& StartPos, const TVec2& Dir, double MaxLen, double& AccLen, TVec2& EndPos,
                      TLineItemList& Graphics) = 0;
    // One step along an arc; Dir is the tangent at StartPos and is turned with it.
    virtual bool ArcMove(const TVec2& CenterPos, const TVec2& StartPos, double Radius, double MaxLen, double& AccLen,
                         TVec2& Dir, TVec2& EndPos, TLineItemList& Graphics) = 0;
    virtual void ScaleBy(double Factor) = 0;
    // The item's own data, without its tag.
    virtual void SaveToStream(TStream& Stream) = 0;
    virtual void LoadFromStream(TStream& Stream) = 0;
    // Nominal length.
    virtual double GetLen() const = 0;
};

// The common part of gaps and dashes: a length that is walked.
class TLineTypeLenItem : public TLineTypeItem {
public:
    explicit TLineTypeLenItem(double ALen = 0) : Len(ALen) {}

    bool Move(const TVec2& StartPos, const TVec2& Dir, double MaxLen, double& AccLen, TVec2& EndPos,
              TLineItemList& Graphics) override;
    bool ArcMove(const TVec2& CenterPos, const TVec2& StartPos, double Radius, double MaxLen, double& AccLen,
                 TVec2& Dir, TVec2& EndPos, TLineItemList& Graphics) override;
    void ScaleBy(double Factor) override { Len *= Factor; }
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    double GetLen() const override { return Len; }

    double Len;

protected:
    // Dashes leave the piece walked; gaps leave nothing.
    virtual bool PenDown() const = 0;
};

// Pen up: a gap of Len.
class TLineTypeUp : public TLineTypeLenItem {
public:
    explicit TLineTypeUp(double ALen = 0) : TLineTypeLenItem(ALen) {}
    TLineTypeUp(const TLineTypeUp& ALineTypeUp) = default;
    void AssignFrom(const TLineTypeUp& ALineTypeUp) { Len = ALineTypeUp.Len; }
    std::unique_ptr<TLineTypeItem> NewCopy() const override { return std::make_unique<TLineTypeUp>(*this); }

protected:
    bool PenDown() const override { return false; }
};

// Pen down: a dash of Len.
class TLineTypeDown : public TLineTypeLenItem {
public:
    explicit TLineTypeDown(double ALen = 0) : TLineTypeLenItem(ALen) {}
    TLineTypeDown(const TLineTypeDown& ALineTypeDown) = default;
    void AssignFrom(const TLineTypeDown& ALineTypeDown) { Len = ALineTypeDown.Len; }
    std::unique_ptr<TLineTypeItem> NewCopy() const override { return std::make_unique<TLineTypeDown>(*this); }

protected:
    bool PenDown() const override { return true; }
};

// A dot at the current position; advances nothing.
class TLineTypeDot : public TLineTypeItem {
public:
    std::unique_ptr<TLineTypeItem> NewCopy() const override { return std::make_unique<TLineTypeDot>(); }
    bool Move(const TVec2& StartPos, const TVec2& Dir, double MaxLen, double& AccLen, TVec2& EndPos,
              TLineItemList& Graphics) override;
    bool ArcMove(const TVec2& CenterPos, const TVec2& StartPos, double Radius, double MaxLen, double& AccLen,
                 TVec2& Dir, TVec2& EndPos, TLineItemList& Graphics) override;
    void ScaleBy(double) override {}
    void SaveToStream(TStream&) override {}
    void LoadFromStream(TStream&) override {}
    double GetLen() const override { return 0; }
};

// A short text at the current position, shifted by Offset in the frame of the
// line's direction and turned by RotationAngle degrees; advances nothing.
class TLineTypeText : public TLineTypeItem {
public:
    TLineTypeText();  // empty text, a new empty style
    TLineTypeText(const TLineTypeText& AText);
    // The style is copied, not taken over.
    TLineTypeText(const QString& AText, const TTextStyle* AStyle, double AHeight, double ARotationAngle,
                  double XOffset, double YOffset);

    std::unique_ptr<TLineTypeItem> NewCopy() const override { return std::make_unique<TLineTypeText>(*this); }
    bool Move(const TVec2& StartPos, const TVec2& Dir, double MaxLen, double& AccLen, TVec2& EndPos,
              TLineItemList& Graphics) override;
    bool ArcMove(const TVec2& CenterPos, const TVec2& StartPos, double Radius, double MaxLen, double& AccLen,
                 TVec2& Dir, TVec2& EndPos, TLineItemList& Graphics) override;
    // Offset and Height; the rotation stays.
    void ScaleBy(double Factor) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    // Offset.X plus 0.6 * Height per character.
    double GetLen() const override;

    QString Text;
    std::unique_ptr<TTextStyle> Style;
    double Height = 0;
    double RotationAngle = 0;
    TVec2 Offset;
};

// ---- the pattern

class TCADLineType {
public:
    TCADLineType() = default;
    // A deep copy.
    explicit TCADLineType(const TCADLineType& LineType);
    // A deep copy with every item scaled by Scale.
    TCADLineType(const TCADLineType& LineType, double Scale);
    TCADLineType& operator=(const TCADLineType&) = delete;

    // Takes ownership.
    void Add(std::unique_ptr<TLineTypeItem> Item);
    void Add(TLineTypeItem* Item) { Add(std::unique_ptr<TLineTypeItem>(Item)); }
    // Raises EListError for a bad index.
    TLineTypeItem* GetItem(int Index) const;
    int Count() const { return static_cast<int>(FItems.size()); }
    // Sum of the items' GetLen.
    double Length() const;

    // Int32 count, then per item a tag byte (1 gap, 2 dash, 3 dot, 4 text) and its data.
    void SaveToStream(TStream& Stream) const;
    // Clears first; the count is checked against the stream; tag 0 (and an
    // unknown tag) adds no item.
    void LoadFromStream(TStream& Stream);

private:
    std::vector<std::unique_ptr<TLineTypeItem>> FItems;
};

// Stream tags of the item kinds.
enum : uint8_t { ltNone = 0, ltUp = 1, ltDown = 2, ltDot = 3, ltText = 4 };

// A laying walk ends when a whole cycle of the pattern advances less than
// this: patterns of only dots and texts, or of zero lengths, lay one cycle.
constexpr double LineTypeCycleTolerance = 1e-5;

// Lays the pattern from A to B, item 0 first, the last gap or dash cut at B.
// A line shorter than the tolerance has no direction and gets nothing.
void LayLinePattern(const TCADLineType& Pattern, const TVec2& A, const TVec2& B, TLineItemList& Graphics);
// Lays the pattern along the arc (degrees; a negative sweep runs clockwise).
// An arc shorter than the tolerance or of no radius gets nothing.
void LayArcPattern(const TCADLineType& Pattern, const TVec2& Center, double Radius, double StartAngle,
                   double SweepAngle, TLineItemList& Graphics);

// One byte, 1 when there is a line type followed by its binary form, else 0.
void WriteOptionalLineType(TStream& Stream, const TCADLineType* LineType);
// Reads that form: a new line type in place of the old one, or none for 0.
void ReadOptionalLineType(TStream& Stream, std::unique_ptr<TCADLineType>& LineType);
