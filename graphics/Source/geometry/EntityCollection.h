// Entities that stand for several or for another: TEntityCollectionBase
// applies every geometric operation child by child, TEntityCollection owns and
// stores its children in order, and TDynEntity wraps exactly one inner entity
// and forwards to it.
#pragma once

#include "Entity.h"

#include <vector>

class TEntityEnumerator;

class TEntityCollectionBase : public TEntity {
    KV_CLASS(TEntityCollectionBase)
public:
    TEntityCollectionBase() = default;

    // ---- added virtual operations
    // nil here.
    virtual TEntity* GetEntity(int index) const;
    virtual int GetEntityCount() const;
    // SetColor on every child; the collection's own colour stays.
    virtual void SetGroupColor(const TByteColor& v);

    int EntityCount() const { return GetEntityCount(); }

    void SetStatus(TShowStatus v) override;
    bool GetChanged() const override;
    void CheckRange(TARect& r) override;
    int DoCrossDot(TEntity* entity, TPoint2DArray& points, double eps) override;
    double DoOverLen(TEntity* entity, double eps) override;
    void DoTranslateOriginalTo(const TVec2& newOrig) override;
    void DoMove(const TVec2& v) override;
    void DoRotate(const TVec2& center, double angle) override;
    void DoScale(double rate) override;
    void DoBackGrp() override;
    void DoMirror(const TALine& l) override;
    void DoOffset(double) override {}
    bool DoUnion(TEntity*, double) override { return false; }
    void DoDraw(ILogicalCanvas& canvas) override;
    bool IsOverCrossBox(const TARect& r) override;
    void SetLineWeight(double v) override;
    bool DoCutLine(TEntity* entity, TObjList& CutLines, bool InPoly) override;
    bool InDot(const TVec2& v, double eps) override;
    bool AtGrp(const TVec2& v, double eps) override;
    bool AtLeft(const TVec2&) override { return false; }
    bool SameWith(TEntity*, double) override { return false; }
    double DistenTo(const TVec2& v) override;
    double AixeLen() override;
    bool CheckValid() override { return GetEntityCount() > 0; }
    void GetVertex(TPoint2DArray& points) override;
    void GetCenter(TPoint2DArray& points) override;
    void GetMidVertex(TPoint2DArray& points) override;
    void GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double eps) override;
    void GetTangentVertex(const TVec2& refPoint, TPoint2DArray& points, double eps) override;
    void ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint) override;
    double MinDist(TEntity* entity) override;

    // Among the children on whose outline v lies (within their line weight
    // plus eps) the nearest; a later child wins only when strictly nearer.
    int FindSegIndex(const TVec2& v, double eps);
    TEntity* FindSeg(const TVec2& v, double eps);
    // A new enumerator; the caller frees it.
    TEntityEnumerator* GetEnumerator();
    std::vector<TEntity*> ToArray() const;
};

class TEntityEnumerator {
public:
    explicit TEntityEnumerator(TEntityCollectionBase* AList) : FList(AList) {}
    bool MoveNext();
    TEntity* GetCurrent() const { return FList->GetEntity(FIndex); }

private:
    int FIndex = -1;
    TEntityCollectionBase* FList;
};

class TEntityCollection : public TEntityCollectionBase {
    KV_CLASS(TEntityCollection)
public:
    TEntityCollection() = default;

    int TypeID() const override { return 20; }

    TEntity* GetEntity(int index) const override;
    int GetEntityCount() const override { return FEntityList.Count(); }

    // ---- added virtual operations; all but ClearEntity set the change mark
    // Appends and takes ownership.
    virtual TEntity* AddEntity(TEntity* entity);
    // Frees the child; a bad index raises the list's index error.
    virtual void DeleteEntity(int index);
    virtual void RemoveEntity(TEntity* entity);
    virtual void ClearEntity();

    // The child taken out without being freed; nil for a bad index.
    TEntity* ExtractEntity(int index);
    // The owning list itself.
    TObjList* AsList() { return &FEntityList; }

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    bool DoUnion(TEntity* entity, double eps) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

protected:
    // Copies of sou's children, each of its own class, appended.
    void AppendCopiesOf(TEntityCollection* sou);

    TObjList FEntityList;
};

// Wraps one inner entity (owned) and forwards to it. Without an inner entity
// the forwarded operations raise "内含图形为空".
class TDynEntity : public TEntity {
    KV_CLASS(TDynEntity)
public:
    TDynEntity() = default;

    int TypeID() const override { return 31; }
    // The inner entity's kind; 31 without one.
    int TypeIDEx() const override;

    TEntity* InnerEntity() const { return FInnerEntity.get(); }
    // A new inner entity of AClass (one of exactly that class is cleared
    // instead); the wrapper then takes its drawing id.
    void SetInnerEntity(const TClassInfo* AClass);
    // The same with entity's class, then assigned from entity.
    void SetInnerEntity(TEntity* entity);

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    // With an inner entity these act on it, else on the wrapper's own fields.
    bool GetChanged() const override;
    void SetChanged(bool v) override;
    int32_t GetDrawID() const override;
    void SetDrawID(int32_t v) override;
    // Both the wrapper and the inner entity.
    void SetColor(const TByteColor& v) override;

    void SetStatus(TShowStatus v) override;
    void CheckRange(TARect& r) override;
    int DoCrossDot(TEntity* entity, TPoint2DArray& points, double eps) override;
    double DoOverLen(TEntity* entity, double eps) override;
    void DoTranslateOriginalTo(const TVec2& newOrig) override;
    void DoMove(const TVec2& v) override;
    void DoRotate(const TVec2& center, double angle) override;
    void DoBackGrp() override;
    void DoMirror(const TALine& l) override;
    void DoOffset(double oft) override;
    bool DoUnion(TEntity* entity, double eps) override;
    void DoDraw(ILogicalCanvas& canvas) override;
    bool IsOverCrossBox(const TARect& r) override;
    void SetLineWeight(double v) override;
    double GetLineWeight() const override;
    void DoScale(double rate) override;
    bool InDot(const TVec2& v, double eps) override;
    bool AtGrp(const TVec2& v, double eps) override;
    bool AtLeft(const TVec2& v) override;
    double DistenTo(const TVec2& v) override;
    double AixeLen() override;
    bool CheckValid() override;
    bool SameWith(TEntity* entity, double eps) override;
    void GetVertex(TPoint2DArray& points) override;
    void GetCenter(TPoint2DArray& points) override;
    void GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double eps) override;
    void GetTangentVertex(const TVec2& refPoint, TPoint2DArray& points, double eps) override;
    void ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint) override;

protected:
    // The inner entity; raises "内含图形为空" when there is none.
    TEntity* Inner() const;

    std::unique_ptr<TEntity> FInnerEntity;
};
