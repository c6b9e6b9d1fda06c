/*
 * Keeps two parallel string lists, report names and their definitions, on a data page that can be
 * saved, copied and extended by macros. Construction fills both lists from an INI section; after
 * that SetDefs, the macro functions, a stream load or AssignFrom replace or extend them. Entry i
 * of one list belongs to entry i of the other, so a change has to touch both. The view is a dialog
 * that CreateView builds and SetView ties to the page, either inside an owner or run modally by
 * ShowViewAsForm.
 */
#include "PrintManTable.h"

#include "ObjManager.h"
#include "PringRptDlg.h"
#include "StreamUtils.h"
#include "SysIni.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>

#define S QStringLiteral

KV_CLASS_IMPL(TPrintManTable, TBaseTable) {}


TPrintManTable::TPrintManTable()
{
    Filter = S("打印管理[*.PMN]|*.PMN");
    DefaultExt = S(".PMN");
    Head.FileID = S(".PMN");
    Head.Version = 101;
    Head.Name = S("打印管理");
    TableName = S("PMN");
    SetTableType(ClassId);
    SetTableTypeSub(ClassId);
    StatusNames().append(S("隐藏工具条"));
    // Reads the INI file during construction, so a new page starts with the PRINTDEF definitions
    // until a load or a copy replaces them.
    LoadPrintDefs(S("PRINTDEF"));
}

TPrintManTable::~TPrintManTable() = default;

QString TPrintManTable::TableTypeName() const { return S("打印管理"); }

QWidget* TPrintManTable::CreateView(QWidget* Owner)
{
    auto* view = new TPringRptDlg(Owner);
    if (Owner) {
        // Borderless; docking fills the owner with it.
        view->setWindowFlags(Qt::Widget);
        view->setParent(Owner);
    }
    return view;
}

void TPrintManTable::SetView(QWidget* View)
{
    TBaseTable::SetView(View);
    // A null view or one of another class fails the cast and gets the base handling alone.
    if (auto* dlg = qobject_cast<TPringRptDlg*>(View)) {
        dlg->FTable = this;
        dlg->FDoc = ParentDoc();
    }
}

int TPrintManTable::ShowViewAsForm(const QString& Title, int Width, int Height)
{
    auto* form = qobject_cast<QDialog*>(GetView(nullptr));
    if (!form)
        return TBaseTable::ShowViewAsForm(Title, Width, Height);
    // The last size is stored in this section; Width and Height are just the defaults when nothing
    // is stored yet.
    const QString section = S("WinStatus\\") + S("TPrintManTable");
    form->resize(RegSysIni().ReadInteger(section, S("Width"), Width),
                 RegSysIni().ReadInteger(section, S("Height"), Height));
    form->setWindowTitle(Title);
    // Centres the window: on a 1920x1040 area at 0,0 an 800x600 form moves to (959-399, 519-299) =
    // (560, 220).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        form->move(screen->availableGeometry().center() - form->rect().center());
    int result = 0;
    try {
        SetView(form);
        SetViewTitle();
        OnEnter();
        // A failed start goes through the catch below, which frees the view; the size is not
        // stored then.
        if (!Initial())
            throw Exception(S("致命错误, 立即退出程序"));
        result = form->exec();
    } catch (...) {
        FreeView();
        throw;
    }
    // The size has to be read before FreeView, after which the form may be gone.
    RegSysIni().WriteInteger(section, S("Width"), form->width());
    RegSysIni().WriteInteger(section, S("Height"), form->height());
    FreeView();
    return result;
}

void TPrintManTable::SaveToStream(TStream& s)
{
    // The write order is the file format: base part, two lists, four integers, four doubles, four
    // strings. LoadFromStream must read in the same order.
    TBaseTable::SaveToStream(s);
    WriteStreamStrings(s, FPrintTbls);
    WriteStreamStrings(s, FPrintDefs);
    for (int32_t v : {FRemI1, FRemI2, FRemI3, FRemI4})
        WriteStreamInteger(s, v);
    for (double v : {FRemR1, FRemR2, FRemR3, FRemR4})
        WriteStreamDouble(s, v);
    for (const QString* v : {&FRemS1, &FRemS2, &FRemS3, &FRemS4})
        WriteStreamString(s, *v);
}

void TPrintManTable::LoadFromStream(TStream& s)
{
    TBaseTable::LoadFromStream(s);
    QStringList tbls, defs;
    ReadStreamStrings(s, tbls);
    ReadStreamStrings(s, defs);
    int32_t ri[4];
    for (int32_t& v : ri)
        v = ReadStreamInteger(s);
    double rr[4];
    for (double& v : rr)
        v = ReadStreamDouble(s);
    QString rs[4];
    for (QString& v : rs)
        v = ReadStreamString(s);
    // Taken only once everything was read: a cut file leaves the lists as they were.
    FPrintTbls = tbls;
    FPrintDefs = defs;
    FRemI1 = ri[0], FRemI2 = ri[1], FRemI3 = ri[2], FRemI4 = ri[3];
    FRemR1 = rr[0], FRemR2 = rr[1], FRemR3 = rr[2], FRemR4 = rr[3];
    FRemS1 = rs[0], FRemS2 = rs[1], FRemS3 = rs[2], FRemS4 = rs[3];
}

void TPrintManTable::AssignFrom(TDataPageBase* source)
{
    if (auto* t = dynamic_cast<TPrintManTable*>(source)) {
        FPrintTbls = t->FPrintTbls;
        FPrintDefs = t->FPrintDefs;
        FRemI1 = t->FRemI1, FRemI2 = t->FRemI2, FRemI3 = t->FRemI3, FRemI4 = t->FRemI4;
        FRemR1 = t->FRemR1, FRemR2 = t->FRemR2, FRemR3 = t->FRemR3, FRemR4 = t->FRemR4;
        FRemS1 = t->FRemS1, FRemS2 = t->FRemS2, FRemS3 = t->FRemS3, FRemS4 = t->FRemS4;
    }
    TBaseTable::AssignFrom(source);
}

void TPrintManTable::ClearAll()
{
    TBaseTable::ClearAll();
    FPrintTbls.clear();
    FPrintDefs.clear();
}

void TPrintManTable::SetDefs(const QStringList& Names, const QStringList& Defs)
{
    FPrintTbls = Names;
    FPrintDefs = Defs;
}

bool TPrintManTable::ExpGetFunc(const QString& name, TVarList& p, Variant& result)
{
    // Names match exactly, in capitals; a known name with another number of arguments falls
    // through to the base class.
    if (name == QLatin1String("LOADDEFS") && p.size() == 1) {
        LoadPrintDefs(p[0].ToString());
        result = true;
        return true;
    }
    if (name == QLatin1String("ADDDEF") && p.size() == 2) {
        FPrintTbls.append(p[0].ToString());
        FPrintDefs.append(p[1].ToString());
        // The macro gets the new number of entries: adding a third pair returns 3.
        result = int32_t(FPrintTbls.size());
        return true;
    }
    return TBaseTable::ExpGetFunc(name, p, result);
}

void TPrintManTable::LoadPrintDefs(const QString& Section) { LoadPrintDefs(SysIni(), Section); }

void TPrintManTable::LoadPrintDefs(TSysIniBase& Ini, const QString& Section)
{
    FPrintTbls.clear();
    FPrintDefs.clear();
    const QString section = Section.isEmpty() ? S("PRINTDEF") : Section;
    // Closes the INI file on every way out, also when a read throws.
    struct TClose {
        TSysIniBase& ini;
        ~TClose() { ini.Close(); }
    };
    Ini.OpenFile(Ini.IniFileName());
    TClose closing{Ini};
    QStringList keys;
    Ini.ReadSection(section, keys);
    for (const QString& key : keys) {
        const QStringList fields = Ini.ReadString(section, key, QString()).split(QLatin1Char(','));
        FPrintTbls.append(key);
        // Keeps the first two fields: "a.ptb,T1,1,0" becomes "a.ptb,T1", and a lone "a.ptb"
        // becomes "a.ptb,".
        FPrintDefs.append(fields.value(0) + QLatin1Char(',') + fields.value(1));
    }
}

void RegisterPrintManTable()
{
    // The static local runs the registration once, however often the function is called.
    static const bool done = [] {
        ObjManager().RegisterObj(TPrintManTable::ClassId, TPrintManTable::StaticClass(), 1);
        return true;
    }();
    (void)done;
}

// Named by the library's link options, so every program linking the library
// keeps this unit and its start-up registration.
extern "C" void korvane_unit_start_PrintManTable() {}

namespace {
const bool registered = (RegisterPrintManTable(), true);
}
