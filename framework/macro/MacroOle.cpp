/*
 * Moves values between the macro run-time and automation calls, keeping objects in a wrapper that
 * holds a reference. VariantToOle picks the VARIANT type from the macro kind, and OleToVariant
 * goes back by the type tag, passing objects through DispatchValue. An object handed over in
 * either direction gets a reference of its own, so each side can release independently.
 */
#include "MacroOle.h"

Variant DispatchValue(IDispatch* disp)
{
    TComPtr<IDispatch> p;
    if (disp) {
        // Attach takes over a reference without adding one, so the count is raised first;
        // otherwise the wrapper's release would use up the caller's reference.
        disp->AddRef();
        p = TComPtr<IDispatch>::Attach(disp);
    }
    return Variant(std::shared_ptr<TVarObject>(std::make_shared<TVarDispatch>(std::move(p))));
}

Variant DispatchValue(const TComPtr<IDispatch>& disp) { return DispatchValue(disp.Get()); }

// The pointer is borrowed from the wrapper inside v, so a caller that keeps it longer must add a
// reference, as VariantToOle does.
IDispatch* VarToDispatch(const Variant& v)
{
    const auto& obj = v.ToObject();  // raises for every value that is no object
    if (!obj)
        return nullptr;
    if (auto* d = dynamic_cast<TVarDispatch*>(obj.get()))
        return d->Dispatch();
    VariantCastError(obj->ClassName(), "Dispatch");
}

void VariantToOle(const Variant& v, VARIANT& out)
{
    // Sets VT_EMPTY without releasing anything, so out must own nothing on entry.
    VariantInit(&out);
    switch (v.Kind()) {
    case TVarKind::Empty: break;
    case TVarKind::Null: out.vt = VT_NULL; break;
    case TVarKind::Boolean:
        out.vt = VT_BOOL;
        out.boolVal = v.RawInt() ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case TVarKind::Byte:
        out.vt = VT_UI1;
        out.bVal = static_cast<uint8_t>(v.RawInt());
        break;
    case TVarKind::Word:
        out.vt = VT_UI2;
        out.uiVal = static_cast<uint16_t>(v.RawInt());
        break;
    case TVarKind::LongWord:
        out.vt = VT_UI4;
        out.ulVal = static_cast<uint32_t>(v.RawInt());
        break;
    case TVarKind::Integer:
        out.vt = VT_I4;
        out.lVal = static_cast<int32_t>(v.RawInt());
        break;
    case TVarKind::Int64:
        out.vt = VT_I8;
        out.llVal = v.RawInt();
        break;
    case TVarKind::Double:
        out.vt = VT_R8;
        out.dblVal = v.RawDouble();
        break;
    case TVarKind::Currency:
        out.vt = VT_CY;
        // The scaled integer passes unchanged; a VARIANT counts ten-thousandths, so 15000 stands
        // for 1.5.
        out.cyVal.int64 = v.RawInt();
        break;
    case TVarKind::Date:
        out.vt = VT_DATE;
        out.date = v.RawDouble();
        break;
    case TVarKind::WideString:
    case TVarKind::AnsiString:
        out.vt = VT_BSTR;
        out.bstrVal = SysAllocQString(v.ToString());
        break;
    case TVarKind::Object:
        if (IDispatch* d = v.IsDispatch() ? VarToDispatch(v) : nullptr) {
            out.vt = VT_DISPATCH;
            d->AddRef();
            out.pdispVal = d;
        } else if (v.IsDispatch()) {
            out.vt = VT_DISPATCH;  // nil
        } else {
            VariantCastError(v.ToObject() ? v.ToObject()->ClassName() : v.KindName(), "Dispatch");
        }
        break;
    }
}

Variant OleToVariant(const VARIANT& v)
{
    switch (v.vt) {
    case VT_NULL: return Variant::Null();
    case VT_I1: return Variant(int32_t(v.cVal));
    case VT_I2: return Variant(int32_t(v.iVal));
    case VT_I4: return Variant(v.lVal);
    case VT_I8: return Variant(v.llVal);
    case VT_UI1: return Variant::Byte(v.bVal);
    case VT_UI2: return Variant::Word(v.uiVal);
    case VT_UI4: return Variant::LongWord(v.ulVal);
    case VT_UI8:
        // A signed 64-bit integer ends at 2^63 - 1, so larger values become a double and may lose
        // low digits.
        if (v.ullVal > static_cast<uint64_t>(INT64_MAX))
            return Variant(static_cast<double>(v.ullVal));
        return Variant(static_cast<int64_t>(v.ullVal));
    case VT_R4: return Variant(static_cast<double>(v.fltVal));
    case VT_R8: return Variant(v.dblVal);
    case VT_CY: return Variant::Currency(v.cyVal.int64);
    case VT_DATE: return Variant::Date(v.date);
    case VT_BOOL: return Variant(v.boolVal != VARIANT_FALSE);
    case VT_BSTR: return Variant(BstrToQString(v.bstrVal));
    case VT_DISPATCH: return DispatchValue(v.pdispVal);
    case VT_UNKNOWN: {
        TComPtr<IDispatch> d;
        // The query's reference belongs to d, and the macro value adds its own before d lets go.
        // An object without IDispatch gives a nil object, not Empty.
        if (v.punkVal && SUCCEEDED(v.punkVal->QueryInterface(IID_IDispatch, d.Out())))
            return DispatchValue(d);
        return NilDispatch();
    }
    default: return Variant();  // empty, errors and "missing"
    }
}
