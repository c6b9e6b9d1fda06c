/*
 * Writes, reads, clears, copies and compares a packet by walking the property records of its class
 * instead of naming fields. Each of these operations sorts a property by kind into one of a few
 * codings and then acts through the record's getter or setter. Object properties that are packets
 * themselves are handled by calling the same operation on them, so the objects must form a tree: a
 * reference back to an owner would recurse without end. Writing, reading, clearing and copying run
 * the base class's version first.
 */
#include "DataPacketEx.h"

#include "ClassManager.h"
#include "SysFuns.h"
#include "XMLUtils.h"

#include <cmath>
#include <memory>

namespace {

// How a property's value is handled; None makes the loops pass the property by.
enum class TCoding { None, Ordinal, Float, String, Object };

// The writer, reader, clearing, copying and comparison all switch on this result, so a kind mapped
// here takes effect in all five at once.
TCoding codingOf(TTypeKind k)
{
    switch (k) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkSet: return TCoding::Ordinal;
    case tkFloat: return TCoding::Float;
    case tkString:
    case tkLString:
    case tkWString: return TCoding::String;
    case tkClass: return TCoding::Object;
    default: return TCoding::None;
    }
}

// Built the same way for writing and for checking on reading. As the kind number is part of the
// name, a property whose kind changes no longer matches elements written before.
QString elementName(const TPropInfo* p) { return QStringLiteral("A%1_%2").arg(int(p->Kind)).arg(p->Name); }

QString propClassName(const TPropInfo* p) { return p->PropClass ? p->PropClass->ClassName : p->TypeName; }

// The no-default marker cut to the property's size, as a cleared ordinal holds it.
int64_t clearedOrdinal(const TPropInfo* p)
{
    // The marker INT32_MIN has only zero bits in its low bytes, so a property of size 1 or 2 is
    // cleared to 0, while a declared default of 10 stays 10.
    switch (p->OrdSize) {
    case 1: return static_cast<int8_t>(p->Default);
    case 2: return static_cast<int16_t>(p->Default);
    default: return p->Default;
    }
}

// Text to double, rounded half to even as the run-time rounds; 0 when it is
// not a number or does not fit.
int64_t roundedOrdinal(const QString& text)
{
    // "2.5" gives 2 and "3.5" gives 4 in the default rounding mode.
    const double v = std::nearbyint(SafeStrToFloat(text));
    // Written as a negated range test so that NaN, for which both comparisons are false, also ends
    // in 0. The limits lie just inside the 64-bit range, beyond which the cast below is undefined.
    if (!(v > -9.2e18 && v < 9.2e18))
        return 0;
    return static_cast<int64_t>(v);
}

const TPropInfo* findIn(const std::vector<const TPropInfo*>& props, const QString& name)
{
    // The first match in list order wins, and letter case is ignored.
    for (const TPropInfo* p : props)
        if (p->Name.compare(name, Qt::CaseInsensitive) == 0)
            return p;
    return nullptr;
}

const TPropInfo* findPublished(const TClassInfo* cls, const QString& name)
{
    return findIn(cls->GetPublishedProperties(), name);
}

// The source's property that matches p: p itself for the same class, else the
// stored published property of the same name and kind.
const TPropInfo* sourceProperty(const TClassInfo* srcClass, const TClassInfo* dstClass, const TPropInfo* p)
{
    // A source of a descendant class has every property of the target's class, so the target's own
    // record can read it.
    if (srcClass == dstClass || srcClass->InheritsFrom(dstClass))
        return p;
    const TPropInfo* s = findPublished(srcClass, p->Name);
    // The kinds must agree because AssignFrom passes the value read from the source straight to
    // the target's setter.
    return s && s->Stored && s->Kind == p->Kind ? s : nullptr;
}

// The property's object, or one made by the class factory when it holds none.
// created tells the caller that it owns the result until it is stored.
TObject* objectFor(TObject* owner, const TPropInfo* p, bool& created)
{
    created = false;
    TObject* obj = PropAsObject(p->GetValue(owner));
    if (!obj) {
        obj = ClassFactory().CreateInstance(propClassName(p));
        // Stays false when the factory returns nothing, so a caller never stores or frees a null
        // result.
        created = obj != nullptr;
    }
    return obj;
}

// Hands a made object to the property's setter, or frees it when it cannot be stored.
void storeCreated(TObject* owner, const TPropInfo* p, TObject* obj, bool keep)
{
    if (keep && p->IsWritable())
        p->SetValue(owner, TPropValue(obj));
    else
        delete obj;
}

} // namespace

KV_CLASS_IMPL(TDataPacketEx, TDataPacket) {}

// The list is built anew on each call and keeps the order of the class records. XMLDecode does not
// use it: it looks names up among all published properties, stored or not.
std::vector<const TPropInfo*> TDataPacketEx::StoredProperties() const
{
    std::vector<const TPropInfo*> out;
    for (const TPropInfo* p : ClassType()->GetPublishedProperties())
        if (p->Stored)
            out.push_back(p);
    return out;
}

void TDataPacketEx::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    for (const TPropInfo* p : StoredProperties()) {
        const TPropValue v = p->GetValue(this);
        switch (codingOf(p->Kind)) {
        case TCoding::Ordinal: {
            const int64_t o = PropAsInt(v);
            // Compared with the full default, not the one cut to size: a one-byte property without
            // a declared default is cleared to 0, which differs from INT32_MIN and is still
            // written.
            if (o != p->Default)
                WriteXMLText(XMLNode, elementName(p), QString::number(o));
            break;
        }
        case TCoding::Float: {
            const double d = PropAsFloat(v);
            if (d != 0.0)
                WriteXMLText(XMLNode, elementName(p), XMLFloatToStr(d));
            break;
        }
        case TCoding::String:
            WriteXMLText(XMLNode, elementName(p), PropAsString(v));
            break;
        case TCoding::Object:
            // A null or non-packet object gets no element, but a packet with nothing to write
            // still gets an empty one, which makes XMLDecode create the object.
            if (auto* obj = dynamic_cast<TDataPacketEx*>(PropAsObject(v)))
                obj->XMLEnCode(AddXMLChild(XMLNode, elementName(p)));
            break;
        case TCoding::None: break;
        }
    }
}

void TDataPacketEx::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    const std::vector<const TPropInfo*> published = ClassType()->GetPublishedProperties();
    // Driven by the elements present: a property without one is not touched by this loop, and of
    // two elements for the same property the later one wins.
    for (TXMLNode child : XMLNode.ChildNodes()) {
        const QString name = child.NodeName();
        // Cuts at the first underscore only, so "A1_Max_Width" yields "Max_Width". Without an
        // underscore indexOf gives -1 and the whole name is looked up, which the next test then
        // rejects.
        const TPropInfo* p = findIn(published, name.mid(name.indexOf(QLatin1Char('_')) + 1));
        // The lookup ignores case but this comparison does not: "A1_width" or "A2_Width" is
        // skipped for an integer Width.
        if (!p || name != elementName(p))
            continue;
        switch (codingOf(p->Kind)) {
        case TCoding::Ordinal:
            p->SetValue(this, TPropValue(roundedOrdinal(child.Text())));
            break;
        case TCoding::Float:
            p->SetValue(this, TPropValue(SafeStrToFloat(child.Text())));
            break;
        case TCoding::String:
            p->SetValue(this, TPropValue(child.Text()));
            break;
        case TCoding::Object: {
            bool created;
            TObject* obj = objectFor(this, p, created);
            // Elements handled before this one have already been applied when the exception
            // leaves.
            if (!obj)
                throw EReadError(QStringLiteral("is a read error"));
            auto* packet = dynamic_cast<TDataPacketEx*>(obj);
            if (packet)
                packet->XMLDecode(child);
            // An object already held is filled in place and its setter is not called. A new one is
            // stored only after it has been filled, so the setter receives it complete.
            if (created)
                storeCreated(this, p, obj, packet != nullptr);
            break;
        }
        case TCoding::None: break;
        }
    }
}

void TDataPacketEx::Clear()
{
    TDataPacket::Clear();
    ClearProperties();
}

void TDataPacketEx::ClearProperties()
{
    for (const TPropInfo* p : StoredProperties()) {
        switch (codingOf(p->Kind)) {
        case TCoding::Ordinal: p->SetValue(this, TPropValue(clearedOrdinal(p))); break;
        case TCoding::Float: p->SetValue(this, TPropValue(0.0)); break;
        case TCoding::String: p->SetValue(this, TPropValue(QString())); break;
        // The object itself stays in place; only a packet's contents are reset.
        case TCoding::Object:
            if (auto* obj = dynamic_cast<TDataPacketEx*>(PropAsObject(p->GetValue(this))))
                obj->Clear();
            break;
        case TCoding::None: break;
        }
    }
}

void TDataPacketEx::AssignFrom(TDataPacket* sou)
{
    if (!sou || sou == this)
        return;
    // Checked before anything is copied, so a wrong source leaves this packet unchanged.
    auto* src = dynamic_cast<TDataPacketEx*>(sou);
    if (!src)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    TDataPacket::AssignFrom(sou);
    const TClassInfo* srcClass = src->ClassType();
    for (const TPropInfo* p : StoredProperties()) {
        const TPropInfo* sp = sourceProperty(srcClass, ClassType(), p);
        // A property without a counterpart in the source keeps its present value.
        if (!sp)
            continue;
        switch (codingOf(p->Kind)) {
        case TCoding::Ordinal:
        case TCoding::Float:
        case TCoding::String:
            p->SetValue(this, sp->GetValue(src));
            break;
        case TCoding::Object: {
            auto* srcObj = dynamic_cast<TDataPacketEx*>(PropAsObject(sp->GetValue(src)));
            bool created;
            TObject* obj = objectFor(this, p, created);
            auto* dst = dynamic_cast<TDataPacketEx*>(obj);
            // Both sides must be packets to copy. If the source holds none, an object already here
            // stays as it was, and one just made is freed by storeCreated.
            const bool both = srcObj && dst;
            if (both && dst != srcObj)
                dst->AssignFrom(srcObj);
            if (created)
                storeCreated(this, p, obj, both);
            break;
        }
        case TCoding::None: break;
        }
    }
}

bool TDataPacketEx::IsEqual(TDataPacketEx* Data)
{
    if (Data == this)
        return true;
    // The classes must be identical, a descendant is not enough; the same property records can
    // then read both objects.
    if (!Data || Data->ClassType() != ClassType())
        return false;
    // A running result that starts false: nothing compared is no proof of
    // equality. Kinds that are not coded are not compared and stop nothing.
    bool result = false;
    for (const TPropInfo* p : StoredProperties()) {
        const TPropValue a = p->GetValue(this);
        const TPropValue b = p->GetValue(Data);
        switch (codingOf(p->Kind)) {
        case TCoding::Ordinal: result = PropAsInt(a) == PropAsInt(b); break;
        // Exact comparison without tolerance; a NaN makes the packets unequal.
        case TCoding::Float: result = PropAsFloat(a) == PropAsFloat(b); break;
        case TCoding::String: result = PropAsString(a) == PropAsString(b); break;
        case TCoding::Object: {
            // Both must be packets: two empty properties are not equal objects.
            auto* pa = dynamic_cast<TDataPacketEx*>(PropAsObject(a));
            auto* pb = dynamic_cast<TDataPacketEx*>(PropAsObject(b));
            // The rule for nothing compared applies here too: two distinct nested packets without
            // stored properties count as unequal, and so do their owners.
            result = pa && pb && pa->IsEqual(pb);
            break;
        }
        case TCoding::None: continue;
        }
        // The result is overwritten by each property, so a mismatch has to end the loop here or a
        // later match would hide it.
        if (!result)
            return false;
    }
    return result;
}
