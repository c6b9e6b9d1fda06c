// The named tables of a drawing: layers, simple dash line types and text
// styles, and the viewports of a layout. Entities refer to these by name.
#pragma once

#include "CADBlock.h"
#include "DataList.h"
#include "Entity.h"
#include "Primary.h"

#include <vector>

class TLayer : public TPrimary {
    KV_CLASS(TLayer)
public:
    TLayer() = default;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    QString Name;
    QString Description;
    TByteColor Color{0, 0, 0, 255};
    // The line weight its entities by layer are shown with (hundredths of a
    // millimetre, the drawing's default put in; 0 with line weights off).
    int32_t LineWeight = 0;
    QString LinetypeObjectName;
    // References for callers; never stored, the entities not owned.
    std::vector<TEntity*> Entities;
    // The dash pattern of the layer's line type as the import read it, scaled by
    // the drawing's line type scale; never stored. Nil for a solid line type.
    std::shared_ptr<const TCADLineType> Pattern;
};

class TLineType : public TPrimary {
    KV_CLASS(TLineType)
public:
    TLineType() = default;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    int DashesCount() const { return static_cast<int>(Dashes.size()); }
    void SetDashesCount(int n) { Dashes.resize(std::max(n, 0), 0.0); }

    QString Name;
    // Stored as given; not tied to the length of Dashes.
    int32_t NumDashes = 0;
    TDoubleArray Dashes;
};

// A view of model space on a layout. It never draws.
class TViewPort : public TEntity {
    KV_CLASS(TViewPort)
public:
    TViewPort() = default;

    bool CheckValid() override { return false; }
    // Keeps Center, ViewCenter and FrozenLayers.
    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    double Height() const { return FHeight; }
    void SetHeight(double v) { FHeight = v; }
    double Width() const { return FWidth; }
    void SetWidth(double v) { FWidth = v; }
    TVec3 Center() const { return FCenterP; }
    void SetCenter(const TVec3& v) { FCenterP = v; }
    TVec2 ViewCenter() const { return FViewCenterP; }
    void SetViewCenter(const TVec2& v) { FViewCenterP = v; }
    double ViewHeight() const { return FViewHeight; }
    void SetViewHeight(double v) { FViewHeight = v; }
    double TwistAngle() const { return FTwistAngle; }
    void SetTwistAngle(double v) { FTwistAngle = v; }
    QString FrozenLayers() const { return FFrozenLayers; }
    void SetFrozenLayers(const QString& v) { FFrozenLayers = v; }

protected:
    double FHeight = 0;
    double FWidth = 0;
    TVec3 FCenterP;
    TVec2 FViewCenterP;
    double FViewHeight = 0;
    double FTwistAngle = 0;
    QString FFrozenLayers;
};

class TLayers : public TNorDataList {
    KV_CLASS(TLayers)
public:
    TLayers();
    // Exact name, case counts; nil when none.
    TLayer* FindName(const QString& Name) const;
    TLayer* AddLayer(const QString& Name);
    TLayer* Layer(int i) const { return static_cast<TLayer*>(GetItems(i)); }
};

class TLineTypes : public TNorDataList {
    KV_CLASS(TLineTypes)
public:
    TLineTypes();
};

class TTextStyles : public TNorDataList {
    KV_CLASS(TTextStyles)
public:
    TTextStyles();
};

class TViewPorts : public TNorDataList {
    KV_CLASS(TViewPorts)
public:
    TViewPorts();
};

class TBlocks : public TNorDataList {
    KV_CLASS(TBlocks)
public:
    TBlocks();
    // Exact name, case counts; nil when none.
    TBlock* FindName(const QString& Name) const;
    TBlock* Block(int i) const { return static_cast<TBlock*>(GetItems(i)); }
};

// A paper-space layout: its own block, viewports and entities, which live as
// long as the layout.
class TLayout : public TDataPacket {
    KV_CLASS(TLayout)
public:
    TLayout() = default;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    TBlock* Block() { return &FBlock; }
    TViewPorts* ViewPorts() { return &FViewPorts; }
    TEntityCollection* Entities() { return &FEntities; }
    QString LaoutName() const { return FLaoutName; }
    void SetLaoutName(const QString& v) { FLaoutName = v; }
    int32_t OrderTab() const { return FOrderTab; }
    void SetOrderTab(int32_t v) { FOrderTab = v; }

protected:
    TBlock FBlock;
    TViewPorts FViewPorts;
    QString FLaoutName;
    int32_t FOrderTab = 0;
    TEntityCollection FEntities;
};

class TLayoutList : public TNorDataList {
    KV_CLASS(TLayoutList)
public:
    TLayoutList();
    TLayout* Layout(int i) const { return static_cast<TLayout*>(GetItems(i)); }
};

// The first item of list whose Name equals name exactly; nil when none.
template <class T>
T* FindNamedItem(const TDataList* list, const QString& name)
{
    for (int i = 0; i < list->Count(); ++i)
        if (auto* item = dynamic_cast<T*>(list->Items(i)); item && item->Name == name)
            return item;
    return nullptr;
}
