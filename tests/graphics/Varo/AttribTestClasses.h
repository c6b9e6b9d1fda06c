// What the attribute-table tests share: an owner and elements that record the
// notifications they get, classes with every kind of property the table must
// list or leave out, and a table that marks a required row.
#pragma once

#include "AzEntity.h"
#include "DateUtils.h"
#include "TblProper.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <set>

namespace attribtest {

// "who:action" of every notification of 1000 and above, in arrival order.
inline QStringList& Log()
{
    static QStringList log;
    return log;
}

inline QString& NameOf(const TObject* o)
{
    static std::map<const TObject*, QString> names;
    return names[o];
}

// An owner recording all notifications (below 1000 too, in Codes).
class TSpyOwner : public TInterfaceBase {
public:
    void DispatchNotify(TObject* Sender, int Action, TObject* Item) override
    {
        (void)Item;
        Codes.push_back(Action);
        Senders.push_back(Sender);
        if (Action >= 1000)
            Log() << QStringLiteral("owner:%1").arg(Action);
    }
    std::vector<int> Codes;
    std::vector<TObject*> Senders;
};

// A sprinkler that records what it is told and may refuse a change asked with 1017.
class TSpySprinkler : public TElmSprinkler {
    KV_CLASS(TSpySprinkler)
public:
    TSpySprinkler() : TElmSprinkler(0, 0) {}
    void DispatchNotify(TObject* Sender, int Action, TObject* Item) override
    {
        (void)Sender;
        const QString who = NameOf(this).isEmpty() ? QStringLiteral("copy") : NameOf(this);
        if (Action >= 1000)
            Log() << QStringLiteral("%1:%2").arg(who).arg(Action);
        if (Action == anAskChange && Refuse)
            static_cast<TModifyProp*>(Item)->CanChanged = false;
    }
    bool Refuse = false;
};
KV_CLASS_IMPL(TSpySprinkler, TElmSprinkler) {}

// A property record by hand: kind, type name, published or not, an attribute.
template <class C, class T>
TPropInfo& AddProp(TClassInfo& ci, const QString& name, TTypeKind kind, const QString& typeName, T C::*field,
                   bool published = false)
{
    TPropInfo p;
    p.Name = name;
    p.Kind = kind;
    p.TypeName = typeName;
    p.Published = published;
    p.Getter = [field](const TObject* o) { return ToPropValue<T>(static_cast<const C*>(o)->*field); };
    p.Setter = [field](TObject* o, const TPropValue& v) { static_cast<C*>(o)->*field = FromPropValue<T>(v); };
    return ci.AddProperty(std::move(p));
}

// A node of a chain of detail objects, each holding the next.
class TNode : public TDataPacket {
    KV_CLASS(TNode)
public:
    TNode() = default;
    explicit TNode(int depth)
    {
        if (depth > 1)
            Child = new TNode(depth - 1);
    }
    ~TNode() override { delete Child; }
    QString ToString() const override { return QStringLiteral("节点"); }
    QString Text = QStringLiteral("t");
    TNode* Child = nullptr;
};
KV_CLASS_IMPL(TNode, TDataPacket)
{
    SetEditAttribute(AddProp(ci, QStringLiteral("Text"), tkUString, QStringLiteral("string"), &TNode::Text),
                     PropertyEditAttribute(QStringLiteral("文本")));
    SetEditAttribute(AddProp(ci, QStringLiteral("Child"), tkClass, QStringLiteral("TNode"), &TNode::Child),
                     PropertyEditAttribute(QStringLiteral("子项"), true, false));
}

// Every kind of property: listed ones and ones the table leaves out.
class TKinds : public TDataPacket {
    KV_CLASS(TKinds)
public:
    TKinds() : Detail(new TNode(4)) {}
    ~TKinds() override { delete Detail; }
    QString Code = QStringLiteral("A1");
    int32_t Count = 2;
    double Length = 1.5;
    bool Flag = false;
    double Day = EncodeDateTime(2024, 3, 5);
    QString Shared = QStringLiteral("s");
    int32_t Styles = 1;     // a set
    int32_t Letter = 65;    // a character
    int32_t Align = 0;      // an enumeration other than Boolean
    QString Published = QStringLiteral("p");
    QString Plain = QStringLiteral("no attribute");
    TNode* Detail;
};
KV_CLASS_IMPL(TKinds, TDataPacket)
{
    auto attr = [](const char* title, bool priv = true) {
        return PropertyEditAttribute(QString::fromUtf8(title), QString(), false, false, false, priv);
    };
    SetEditAttribute(AddProp(ci, QStringLiteral("Code"), tkUString, QStringLiteral("string"), &TKinds::Code),
                     attr("编码"));
    SetEditAttribute(AddProp(ci, QStringLiteral("Count"), tkInteger, QStringLiteral("Integer"), &TKinds::Count),
                     attr("数量"));
    SetEditAttribute(AddProp(ci, QStringLiteral("Length"), tkFloat, QStringLiteral("Double"), &TKinds::Length),
                     attr("长度"));
    SetEditAttribute(AddProp(ci, QStringLiteral("Flag"), tkEnumeration, QStringLiteral("Boolean"), &TKinds::Flag),
                     attr("标志"));
    SetEditAttribute(AddProp(ci, QStringLiteral("Day"), tkFloat, QStringLiteral("TDateTime"), &TKinds::Day),
                     attr("日期"));
    SetEditAttribute(AddProp(ci, QStringLiteral("Shared"), tkUString, QStringLiteral("string"), &TKinds::Shared),
                     attr("共享", false));
    SetEditAttribute(AddProp(ci, QStringLiteral("Styles"), tkSet, QStringLiteral("TFontStyles"), &TKinds::Styles),
                     attr("集合"));
    SetEditAttribute(AddProp(ci, QStringLiteral("Letter"), tkChar, QStringLiteral("AnsiChar"), &TKinds::Letter),
                     attr("字符"));
    SetEditAttribute(AddProp(ci, QStringLiteral("Align"), tkEnumeration, QStringLiteral("TAlign"), &TKinds::Align),
                     attr("对齐"));
    SetEditAttribute(AddProp(ci, QStringLiteral("Published"), tkUString, QStringLiteral("string"),
                             &TKinds::Published, true),
                     attr("公开"));
    AddProp(ci, QStringLiteral("Plain"), tkUString, QStringLiteral("string"), &TKinds::Plain);
    SetEditAttribute(AddProp(ci, QStringLiteral("Detail"), tkClass, QStringLiteral("TNode"), &TKinds::Detail),
                     PropertyEditAttribute(QStringLiteral("明细"), true, false));
}

// The table with its editing entry points open to the tests; MarkRequired
// marks the row "编码" as required, as an owner's table would.
class TTestTable : public TAttribTblBase {
public:
    void AfterSetData(TDataList& rows, TDataPacket* rec) override
    {
        (void)rec;
        if (!MarkRequired)
            return;
        for (TDataPacket* o : rows)
            if (auto* r = dynamic_cast<TAttribRec*>(o); r && r->Name == u"编码")
                r->SetStateSet(asRequired, true);
    }
    // Stores a text typed into the value cell of r, as the grid does when an edit ends.
    void TypeInto(TAttribRec* r, const QString& text)
    {
        FEditRow = GetRecRow(r);
        FEditCol = GetDisplayNum(2);
        FEditText = text;
        FEditing = true;
        PostCell();
    }
    // Picks an item of the drop-down list of r, as the list does.
    bool Pick(TAttribRec* r, const QString& item)
    {
        const int row = GetRecRow(r);
        FEditOldText = GetOrgData(row, GetDisplayNum(2));
        return PickedItem(item, 0, row, 2);
    }
    QStringList Items(TAttribRec* r)
    {
        QStringList items;
        GetPickItems(items, GetRecRow(r), 2);
        return items;
    }
    QString Shown(TAttribRec* r) { return GetDisplayData(GetRecRow(r), GetDisplayNum(2)); }
    bool MarkRequired = false;
};

inline TAttribRec* FindRow(TAttribTblBase& t, const QString& name)
{
    for (TDataPacket* o : t.Getrecs())
        if (auto* r = dynamic_cast<TAttribRec*>(o); r && r->Name == name && !r->IsHide())
            return r;
    return nullptr;
}

}  // namespace attribtest
