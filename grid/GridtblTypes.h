// The enumerations of the grid table unit, apart from the grid control, so
// record classes (TStrRec and its kinds) take them without the control.
#pragma once

#include <cstdint>

// Stored as bytes, in this order.
enum TDataAlign : uint8_t { tdaLeft = 0, tdaMid = 1, tdaRight = 2 };
enum TDataShow : uint8_t { dsNone = 0, dsNormal = 1, dsHide = 2, dsDelete = 3, dsClose = 4, dsExpand = 5 };
enum TDisplayType : uint8_t { dstNormal = 0, dstTree = 1, dstGraphic = 2, dstCheck = 3 };
enum TDataEdit : uint8_t { deNone = 0, deEdit = 1, deCalc = 2 };
// Row kinds of the record tables.
enum TDataType : uint8_t {
    dtNone = 0,
    dtEmpty = 1,
    dtSpace = 2,
    dtData = 3,
    dtSubData = 4,
    dtSubTotal = 5,
    dtTotal = 6,
    dtEnd = 7,
};
// Range-edit mode of a press.
enum TMouseCurType : uint8_t { mcrDefault = 0, mcrSelectCell = 1, mcrExtendCell = 2, mcrMoveCell = 3 };
