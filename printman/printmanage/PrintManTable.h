// The print-management table: a data page (".PMN", class id 4013) keeping
// the print definitions of one INI section (report name, definition), which
// macros reload ("LOADDEFS") or extend ("ADDDEF"); its view is the batch
// print dialog.
#pragma once

#include "DataTable.h"

#include <QStringList>

class TSysIniBase;

class TPrintManTable : public TBaseTable {
    KV_CLASS(TPrintManTable)
public:
    static constexpr int32_t ClassId = 4013;

    TPrintManTable();
    ~TPrintManTable() override;

    QString TableTypeName() const override;
    QWidget* CreateView(QWidget* Owner) override;
    void SetView(QWidget* View) override;
    int ShowViewAsForm(const QString& Title, int Width, int Height) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPageBase* source) override;
    void ClearAll() override;
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;

    void SetDefs(const QStringList& Names, const QStringList& Defs);
    // Both lists from one section ("PRINTDEF" when empty) of the program's
    // INI file, or of the given one.
    void LoadPrintDefs(const QString& Section);
    void LoadPrintDefs(TSysIniBase& Ini, const QString& Section);

    const QStringList& PrintTbls() const { return FPrintTbls; }
    const QStringList& PrintDefs() const { return FPrintDefs; }

    QStringList FPrintTbls;
    QStringList FPrintDefs;
    int32_t FRemI1 = 0, FRemI2 = 0, FRemI3 = 0, FRemI4 = 0;
    double FRemR1 = 0, FRemR2 = 0, FRemR3 = 0, FRemR4 = 0;
    QString FRemS1, FRemS2, FRemS3, FRemS4;
};

// Registers the table under its class id (status 1), once.
void RegisterPrintManTable();
