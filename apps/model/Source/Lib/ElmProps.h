// Declaring the public properties of the element kinds in their class-info
// records: public, not published, in declaration order. Vectors travel as
// their text "x,y" (or "x,y,z").
#pragma once

#include "InterfaceBase.h"
#include "UnitPropEditAttr.h"
#include "VectorTypes.h"

#include <QStringList>
#include <type_traits>
#include <utility>

namespace elmprops {

// The pipe sizes offered for a pipe or riser.
inline const QString PipeSizes = QStringLiteral("(15|20|25|32|40|50|65|80|100|125|150|200)");

// The element kinds' rows: each object's own value (private), never unfolded.
inline PropertyEditAttribute ElmAttr(const QString& Title, const QString& Values = QString(), bool ReadOnly = false,
                                     bool Hide = false)
{
    return PropertyEditAttribute(Title, Values, false, ReadOnly, Hide, true);
}

template <class... A>
TPropInfo& Attr(TPropInfo& p, A&&... a)
{
    return SetEditAttribute(p, ElmAttr(std::forward<A>(a)...));
}

QString VecText(const TVec2& v);
QString VecText(const TVec3& v);
TVec2 Vec2OfText(const QString& s);
TVec3 Vec3OfText(const QString& s);

template <class V>
QString TypeNameOf()
{
    if constexpr (std::is_same_v<V, bool>)
        return QStringLiteral("Boolean");
    else if constexpr (std::is_integral_v<V>)
        return QStringLiteral("Integer");
    else if constexpr (std::is_floating_point_v<V>)
        return QStringLiteral("Double");
    else if constexpr (std::is_same_v<V, QString>)
        return QStringLiteral("string");
    else if constexpr (std::is_same_v<V, TVec2>)
        return QStringLiteral("TVec2");
    else if constexpr (std::is_same_v<V, TVec3>)
        return QStringLiteral("TVec3");
    else
        return std::remove_pointer_t<V>::StaticClass()->ClassName;
}

// get: a const member function; set: a member function taking the value, or nullptr.
template <class C, class G, class S>
TPropInfo& Prop(TClassInfo& ci, const QString& name, G get, S set)
{
    using V = std::decay_t<decltype((std::declval<const C*>()->*get)())>;
    TPropInfo p;
    p.Name = name;
    p.Published = false;
    p.TypeName = TypeNameOf<V>();
    if constexpr (std::is_same_v<V, TVec2> || std::is_same_v<V, TVec3>) {
        p.Kind = tkRecord;
        p.Getter = [get](const TObject* o) { return TPropValue(VecText((static_cast<const C*>(o)->*get)())); };
        if constexpr (!std::is_same_v<S, std::nullptr_t>)
            p.Setter = [set](TObject* o, const TPropValue& v) {
                if constexpr (std::is_same_v<V, TVec2>)
                    (static_cast<C*>(o)->*set)(Vec2OfText(PropAsString(v)));
                else
                    (static_cast<C*>(o)->*set)(Vec3OfText(PropAsString(v)));
            };
    } else {
        p.Kind = DefaultKindOf<V>();
        p.OrdSize = std::is_integral_v<V> ? static_cast<int>(sizeof(V)) : 4;
        if constexpr (std::is_pointer_v<V>)
            p.PropClass = std::remove_pointer_t<V>::StaticClass();
        p.Getter = [get](const TObject* o) { return ToPropValue<V>((static_cast<const C*>(o)->*get)()); };
        if constexpr (!std::is_same_v<S, std::nullptr_t>)
            p.Setter = [set](TObject* o, const TPropValue& v) { (static_cast<C*>(o)->*set)(FromPropValue<V>(v)); };
    }
    return ci.AddProperty(std::move(p));
}

}  // namespace elmprops
