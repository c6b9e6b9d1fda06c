// Runs of a record's text fields as tables (name, member), so that the binary
// form, the XML form, copying and clearing walk one list in field order.
#pragma once

#include <QString>

#include <cstddef>

template <class R>
struct TTextField {
    const char* Name;
    QString R::*Field;
};

// f(name, field) for each field of the table, in order.
template <class R, size_t N, class F>
void EachTextField(R& rec, const TTextField<R> (&fields)[N], F&& f)
{
    for (const TTextField<R>& t : fields)
        f(QString::fromLatin1(t.Name), rec.*(t.Field));
}

template <class R, size_t N>
void CopyTextFields(R& to, const R& from, const TTextField<R> (&fields)[N])
{
    for (const TTextField<R>& t : fields)
        to.*(t.Field) = from.*(t.Field);
}
