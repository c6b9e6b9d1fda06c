// The block mechanism of imported drawings: TBlock, a named definition with a
// base point; TBlockReference, one insertion holding its own placed copy of
// the block's entities with the insertion values and attribute values; and
// the attribute texts TAttributeDefinition and TAttributeReference.
#pragma once

#include "CADText.h"

class TAttributeDefinition : public TText {
    KV_CLASS(TAttributeDefinition)
public:
    TAttributeDefinition();

    int TypeID() const override { return 9; }

    QString Prompt() const { return FPrompt; }
    void SetPrompt(const QString& v) { FPrompt = v; }
    QString Tag() const { return FTag; }
    void SetTag(const QString& v) { FTag = v; }
    // Bit 1 of DataStatus.
    bool InVisibleMode() const { return GetStatusSet(1); }
    void SetInVisibleMode(bool v) { SetStatusSet(1, v); }
    // Bit 2 of DataStatus: a constant attribute, its value the text itself, drawn
    // with the block's other entities at each insertion.
    bool ConstantMode() const { return GetStatusSet(2); }
    void SetConstantMode(bool v) { SetStatusSet(2, v); }

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

protected:
    QString FPrompt;
    QString FTag;
};

class TAttributeReference : public TText {
    KV_CLASS(TAttributeReference)
public:
    TAttributeReference();

    int TypeID() const override { return 10; }

    QString Tag() const { return FTag; }
    void SetTag(const QString& v) { FTag = v; }
    QString PromptValue() const { return FPrompt; }

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

protected:
    QString FPrompt;
    QString FTag;
};

class TBlock : public TEntityCollection {
    KV_CLASS(TBlock)
public:
    TBlock() = default;

    int TypeID() const override { return 11; }

    QString Name() const { return FName; }
    void SetName(const QString& v) { FName = v; }
    TVec2 Origin() const { return FOrigin; }
    void SetOrigin(const TVec2& v) { FOrigin = v; }

    // The first child attribute definition with exactly that tag; nil when none.
    TAttributeDefinition* GetAttrbuteDefinition(const QString& tag) const;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    // Same name, letter case ignored.
    bool SameWith(TEntity* entity, double eps) override;
    void DoMove(const TVec2& v) override;
    void DoRotate(const TVec2& center, double angle) override;
    void DoMirror(const TALine& l) override;
    void DoScale(double rate) override;
    void DoTranslateOriginalTo(const TVec2& newOrig) override;

protected:
    QString FName;
    TVec2 FOrigin;
};

class TBlockReference : public TEntityCollection {
    KV_CLASS(TBlockReference)
public:
    TBlockReference();

    int TypeID() const override { return 12; }

    QString Name() const { return FName; }
    void SetName(const QString& v) { FName = v; }
    double Rotation() const { return FRotation; }
    void SetRotation(double v) { FRotation = v; }
    double XScale() const { return FXScale; }
    void SetXScale(double v) { FXScale = v; }
    double YScale() const { return FYScale; }
    void SetYScale(double v) { FYScale = v; }
    // Owned; its items are attribute references.
    TNorDataList* Attributes() { return &FAttributes; }
    TVec2 Position() const { return FPosition; }
    void SetPosition(const TVec2& v) { FPosition = v; }

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    bool SameWith(TEntity* entity, double eps) override;
    bool DoUnion(TEntity*, double) override { return false; }
    void DoMove(const TVec2& v) override;
    void DoRotate(const TVec2& center, double angle) override;
    void DoMirror(const TALine& l) override;
    void DoScale(double rate) override;
    void DoTranslateOriginalTo(const TVec2& newOrig) override;

protected:
    QString FName;
    double FRotation = 0;
    double FXScale = 0;
    double FYScale = 0;
    TNorDataList FAttributes;
    TVec2 FPosition;
};
