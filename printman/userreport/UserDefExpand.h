// What the expansion of a user-defined report reads cell texts with: the
// stack of data elements being visited and the expression evaluator that
// answers aliases from it and numbers rows with "GENXH".
#pragma once

#include "Express2.h"
#include "XMLUtils.h"

#include <QHash>
#include <QString>
#include <memory>
#include <vector>

class TNodeValueItem;
struct TXPathCache;
struct TAliasCache;

struct TOutSourceItem {
    TXMLNode XmlNode;
    TNodeValueItem* DefNode = nullptr;
    // Relative to the data root, with a closing "/"; empty for the root.
    QString XPath;
};

class TNodeStack {
public:
    TNodeStack();
    ~TNodeStack();
    TNodeStack(const TNodeStack&) = delete;
    TNodeStack& operator=(const TNodeStack&) = delete;

    void Push(const TOutSourceItem& item) { FArray.push_back(item); }
    // Raises "空栈" on an empty stack.
    void Pop();
    int Count() const { return int(FArray.size()); }
    // The value of the alias name, from the top of the stack down.
    bool GetVarValue(const QString& name, QString& value);
    // Its path from the data root, such as Items/Item[2]/@Price.
    bool GetVarPath(const QString& name, QString& path);
    // The first node the path selects below node; nil when none or when the
    // path is no valid expression (an empty one included).
    TXMLNode SelectFirst(TXMLNode node, const QString& path);

private:
    const TOutSourceItem* Lookup(const QString& name, TXMLNode& found, QString& attrPath);
    std::vector<TOutSourceItem> FArray;
    std::unique_ptr<TXPathCache> FXPath;
    std::unique_ptr<TAliasCache> FAliases;
};

class TPageExpress : public TExpress {
public:
    explicit TPageExpress(TNodeStack* stack) : FValueStack(stack) {}
    QString GenXh(const QString& id, const QString& pre, int len);
    void ClearXhs() { FXhs.clear(); }

protected:
    bool GetVarValue(const QString& Name, Variant& Value) override;
    Variant GetFuncValue(const QString& Name, TVarList& Para) override;

private:
    TNodeStack* FValueStack;
    QHash<QString, int> FXhs;
};
