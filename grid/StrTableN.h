// The newer record tables: the same pages as TStrTable and TAdvStrtbl, with
// their records in a data-packet list that a caller may supply (the table then
// shows a list another object owns and never frees it), the list's own stored
// form, line numbering that can be switched off, and records of the list's
// record class.
#pragma once

#include "AdvStrtbl.h"

class TStrTableN : public TStrTable {
    KV_CLASS(TStrTableN)
public:
    TStrTableN();

    // Shows list (null: the table's own list again). The records stay list's.
    void Setrecs(TDataList* list) { SetRecsList(list); }
    bool DisAutoLineNum() const { return FDisAutoLineNum; }
    void SetDisAutoLineNum(bool v) { FDisAutoLineNum = v; }
};

class TAdvStrtblN : public TAdvStrtbl {
    KV_CLASS(TAdvStrtblN)
public:
    TAdvStrtblN();

    void Setrecs(TDataList* list) { SetRecsList(list); }
    bool DisAutoLineNum() const { return FDisAutoLineNum; }
    void SetDisAutoLineNum(bool v) { FDisAutoLineNum = v; }
    // This table's own switch, used instead of the grid table page's.
    bool ShowCurrentRow() const { return FOwnShowCurrentRow; }
    void SetShowCurrentRow(bool v) { FOwnShowCurrentRow = v; }
};
