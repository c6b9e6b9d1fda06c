// The data-source tree of a user-defined report, built from a sample XML
// document (its data template): the root, one node per repeated list and,
// under each node, the aliases of the values report cells may show. Three
// reserved attributes mark the template: "_ItemType" (a list and the name of
// its item element), "_Alias" (a node's alias) and "_AtrAlias" (alias=name
// entries naming attributes or child elements as values).
#pragma once

#include "DataList.h"
#include "XMLUtils.h"

#include <QString>
#include <memory>
#include <vector>

class TNodeValueList;

class TNodeValueItem : public TDataPacket {
    KV_CLASS(TNodeValueItem)
public:
    enum : int32_t { ntAttrib = 0, ntElement = 1, ntList = 2 };

    TNodeValueItem();
    ~TNodeValueItem() override;

    // Makes this node the node of template element X. Raises
    // "模板定义错：列表子节点 …不存在" when a list names a missing item element.
    void LoadFromXml(TXMLNode X, const QString& prefix, int Level);
    void AddAttrib(const QString& name, const QString& alias, bool isAttrib, int Level);
    // The node whose dotted path from here is path (case ignored); nil when none.
    TNodeValueItem* GetNode(const QString& path);
    // The alias node of this node with that alias (case ignored); nil when none.
    TNodeValueItem* FindAttrib(const QString& alias) const;
    // This node first, down to node; empty when node is not below.
    void GetPathList(std::vector<TNodeValueItem*>& list, TNodeValueItem* node);
    QString GetNodePath(TNodeValueItem* node);
    // With "[1]" after every list node's name.
    QString GetDefaultNodePath(TNodeValueItem* node);
    QString GetAliasPath(TNodeValueItem* node);

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    const QString& Name() const { return FName; }
    void SetName(const QString& v) { FName = v; }
    const QString& Alias() const { return FAlias; }
    void SetAlias(const QString& v) { FAlias = v; }
    int32_t NodeType() const { return FNodeType; }
    void SetNodeType(int32_t v) { FNodeType = v; }
    int32_t Level() const { return FLevel; }
    void SetLevel(int32_t v) { FLevel = v; }
    TNodeValueList* ChildAttribs() const { return FChildAttribs.get(); }
    TNodeValueList* ChildListAttribs() const { return FChildListAttribs.get(); }
    TNodeValueItem* Attrib(int i) const;
    TNodeValueItem* ListNode(int i) const;

    // Stored trees nest at most this deep; deeper input is refused.
    static constexpr int kMaxNesting = 200;

private:
    void ReadChildren(TXMLNode I, const QString& prefix, int Level);
    bool FindPath(std::vector<TNodeValueItem*>& list, TNodeValueItem* node);

    QString FName;
    QString FAlias;
    int32_t FNodeType = 0;
    int32_t FLevel = 0;
    std::unique_ptr<TNodeValueList> FChildAttribs;
    std::unique_ptr<TNodeValueList> FChildListAttribs;
};

class TNodeValueList : public TNorDataList {
    KV_CLASS(TNodeValueList)
public:
    TNodeValueList();
    TNodeValueItem* Item(int i) const { return ItemAs<TNodeValueItem>(i); }
};
