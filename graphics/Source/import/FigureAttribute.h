// Recognition patterns: what kind of entity a recognition looks for (layer,
// colour, block name, line weight, kind, dash) and the samples a user picked,
// with the settings packets of one recognition. All are data packets with
// stream and XML forms.
#pragma once

#include "DataPacket.h"

#include <memory>
#include <vector>

class TEntity;
class TDocument;

enum TMatchAttr { maLayer, maColor, maName, maLineWeight, maTypeID, maLineStyle };
// A set of TMatchAttr as bits; empty means all six.
using TMatchAttrSet = uint32_t;
constexpr TMatchAttrSet MatchAttrBit(TMatchAttr a) { return 1u << a; }

class TFigureAttribute : public TDataPacket {
    KV_CLASS(TFigureAttribute)
public:
    TFigureAttribute();

    int32_t FigureType() const { return FFigureType; }
    void SetFigureType(int32_t v) { FFigureType = v; }
    QString LayerName() const { return FLayerName; }
    void SetLayerName(const QString& v) { FLayerName = v; }
    QString Name() const { return FName; }
    void SetName(const QString& v) { FName = v; }
    int32_t Color() const { return FColor; }
    void SetColor(int32_t v) { FColor = v; }
    int32_t LineWeight() const { return FLineWeight; }
    void SetLineWeight(int32_t v) { FLineWeight = v; }
    bool IsDash() const { return FIsDash; }
    // Also makes the dash flag take part in matching.
    void SetIsDash(bool v)
    {
        FIsDash = v;
        FSetDashed = true;
    }
    bool SetDashed() const { return FSetDashed; }

    bool MatchFigure(TEntity* entity) const;
    // Whether other satisfies this pattern; unset attributes accept anything.
    bool SameWith(const TFigureAttribute* other) const;
    // A new pattern of the chosen attributes of entity; the caller owns it.
    static TFigureAttribute* CreateFigureAttribute(TEntity* entity, TMatchAttrSet set);

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

private:
    int32_t FFigureType = 0;
    QString FLayerName;
    QString FName;
    int32_t FColor = 0;
    bool FIsDash = false;
    int32_t FLineWeight = 0;
    bool FSetDashed = false;
};

class TKnownPacket : public TDataPacket {
    KV_CLASS(TKnownPacket)
public:
    QString Context() const { return FContext; }
    void SetContext(const QString& v) { FContext = v; }
    void Clear() override;
    // Copies sou when given; descendants reset their defaults otherwise.
    virtual void Initial(TKnownPacket* sou);

protected:
    QString FContext;
};

class TCADInfoBase : public TKnownPacket {
    KV_CLASS(TCADInfoBase)
public:
    QString Pattern() const { return FPattern; }
    void SetPattern(const QString& v) { FPattern = v; }
    double Eps() const { return FEps; }
    void SetEps(double v) { FEps = v; }
    // Empty admits every kind.
    std::vector<int32_t>& AllowedTypes() { return FAllowedTypes; }
    const std::vector<int32_t>& AllowedTypes() const { return FAllowedTypes; }

    // One pattern with only LayerName for each layer of doc whose name matches pattern (caseless).
    static int GetPatternAttr(TDocument& doc, const QString& pattern, std::vector<std::unique_ptr<TFigureAttribute>>& list);

    void Clear() override;
    void Initial(TKnownPacket* sou) override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

protected:
    QString FPattern;
    double FEps = 1.0;
    std::vector<int32_t> FAllowedTypes;
};

class TSelectedAttribute : public TDataPacket {
    KV_CLASS(TSelectedAttribute)
public:
    TFigureAttribute* FigureAttribute() const { return FFigureAttribute.get(); }
    double LastTime() const { return FLastTime; }
    void SetLastTime(double v) { FLastTime = v; }
    int32_t Count() const { return FCount; }
    void SetCount(int32_t v) { FCount = v; }

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

private:
    std::unique_ptr<TFigureAttribute> FFigureAttribute = std::make_unique<TFigureAttribute>();
    double FLastTime = 0;
    int32_t FCount = 0;
};

class TCADSelectedInfoBase : public TKnownPacket {
    KV_CLASS(TCADSelectedInfoBase)
public:
    int32_t MinEntityCount() const { return FMinEntityCount; }
    void SetMinEntityCount(int32_t v) { FMinEntityCount = v; }
    int32_t MinGrpCount() const { return FMinGrpCount; }
    void SetMinGrpCount(int32_t v) { FMinGrpCount = v; }
    const std::vector<std::unique_ptr<TSelectedAttribute>>& SelectedAttribute() const { return FSelectedAttribute; }

    // Counts a pick of attr: the first record attr satisfies, or a new one.
    void AddSelectedAttribute(const TFigureAttribute* attr);
    // No best pattern is offered: list emptied, 0.
    static int GetBestSelectedAttribute(std::vector<std::unique_ptr<TFigureAttribute>>& list);

    void Clear() override;
    void Initial(TKnownPacket* sou) override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

private:
    int32_t FMinEntityCount = 10;
    int32_t FMinGrpCount = 1;
    std::vector<std::unique_ptr<TSelectedAttribute>> FSelectedAttribute;
};
