// A small member kind for the table-group tests: it counts its live
// instances and what the group asks of it (enter, exit, recalculation,
// initialisation) and can be told to fail its recalculation.
#pragma once

#include "DataTable.h"
#include "ObjManager.h"

#include <QString>
#include <QStringList>
#include <stdexcept>

class TSpyMember : public TBaseTable {
    KV_CLASS(TSpyMember)
public:
    static constexpr int32_t ClassId = 29070;
    static void Register() { ObjManager().RegisterObj(ClassId, StaticClass(), 0); }
    static int& Live()
    {
        static int n = 0;
        return n;
    }
    // What every member did, in order ("A:enter", "B:recalc" ...).
    static QStringList& Log()
    {
        static QStringList l;
        return l;
    }

    TSpyMember() { ++Live(), SetTableType(ClassId); }
    ~TSpyMember() override { --Live(); }
    QString TableTypeName() const override { return QStringLiteral("测试成员表"); }

    void OnEnter() override { Log() << TableName + QStringLiteral(":enter"); }
    void OnExit() override { Log() << TableName + QStringLiteral(":exit"); }
    void ReCalc() override
    {
        Log() << TableName + QStringLiteral(":recalc");
        if (FailReCalc)
            throw std::runtime_error("calc");
    }
    bool Initial() override
    {
        Log() << TableName + QStringLiteral(":initial");
        return true;
    }
    bool FisrtAppend() override
    {
        Log() << TableName + QStringLiteral(":first");
        return true;
    }
    void CopyClick() override { Log() << TableName + QStringLiteral(":copy"); }
    bool BtnEnabled(uint8_t) override { return true; }
    QString GetStatusStr() override { return TableName + QStringLiteral(" 状态"); }
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override
    {
        if (name == QLatin1String("MEMBERWORD") && args.empty()) {
            result = TableName;
            return true;
        }
        return TBaseTable::ExpGetFunc(name, args, result);
    }
    bool FailReCalc = false;
};
KV_CLASS_IMPL(TSpyMember, TBaseTable) {}
