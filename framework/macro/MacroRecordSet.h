// The record set behind the DBXML macro functions: named, typed fields, a
// current record with browse, edit and insert states, an index by field names,
// key search and locate, kept in a file as a data-packet XML document.
// (Binary record-set files of the Windows platform are not read.)
#pragma once

#include "MacroVariant.h"
#include "SysUtils.h"

#include <QString>
#include <QStringList>
#include <vector>

KORVANE_EXCEPTION(EDatabaseError, Exception)

class TMacroRecordSet {
public:
    enum TState { dsBrowse, dsEdit, dsInsert };
    struct TField {
        QString Name;
        QString Type;  // the data packet's field type: "string", "i4", "r8", "boolean", "date" ...
        int Width = 0;
    };

    // Loads the file; raises EDatabaseError when it is no data packet.
    void LoadFromFile(const QString& fileName);
    // Posts a pending edit and writes the set; raises on a write failure.
    void SaveToFile(const QString& fileName);
    void EmptyDataSet();

    const std::vector<TField>& Fields() const { return FFields; }
    int FieldIndex(const QString& name) const;  // -1 when none (letter case not counting)
    int RecordCount() const { return static_cast<int>(FRows.size()); }
    TState State() const { return FState; }
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }

    // The field's value of the current record; Empty when there is none.
    Variant FieldValue(int field) const;
    // Raises EDatabaseError outside edit and insert mode.
    void SetFieldValue(int field, const Variant& value);

    void First();
    void Last();
    void Next();
    void Prior();
    void Append();
    void Edit();
    void Post();
    void Delete();
    bool Locate(const QString& fields, const Variant& value);
    // The previous index field names; the records are kept in the order of the new ones.
    QString SetIndexFieldNames(const QString& fields);
    bool FindKey(const Variant& value);

    bool ReadOnly = false;

private:
    std::vector<int> FieldList(const QString& fields) const;
    Variant Convert(int field, const Variant& value) const;
    void Sort();
    void CheckWritable() const;

    std::vector<TField> FFields;
    std::vector<TVarList> FRows;
    int FCur = -1;
    TState FState = dsBrowse;
    bool FEof = true;
    bool FBof = true;
    QString FIndexFields;
};
