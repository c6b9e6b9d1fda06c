// Automation objects in macro values: the dispatch-object value and the
// conversions between macro values and automation values.
#pragma once

#include "Com.h"
#include "MacroVariant.h"

// A macro value's automation object; nil when it holds no object.
class TVarDispatch : public TVarObject {
public:
    explicit TVarDispatch(TComPtr<IDispatch> disp) : FDisp(std::move(disp)) {}
    QString ClassName() const override { return QStringLiteral("IDispatch"); }
    bool IsDispatch() const override { return true; }
    IDispatch* Dispatch() const { return FDisp.Get(); }

private:
    TComPtr<IDispatch> FDisp;
};

// A dispatch-object value (nil when disp is null); takes its own reference.
Variant DispatchValue(const TComPtr<IDispatch>& disp);
Variant DispatchValue(IDispatch* disp);
inline Variant NilDispatch() { return DispatchValue(nullptr); }
// The object of a dispatch value (nil gives null); raises the run-time's
// conversion error for any value that is no object.
IDispatch* VarToDispatch(const Variant& v);

// A macro value as an automation value: texts as new counted strings, objects
// with a reference of their own, date-times as dates. The caller clears it.
void VariantToOle(const Variant& v, VARIANT& out);
// An automation value as a macro value: dates stay date-times, Booleans -1/0
// become true/false, "missing" and errors become Empty.
Variant OleToVariant(const VARIANT& v);
