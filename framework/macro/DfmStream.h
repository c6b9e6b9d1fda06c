// The platform's binary component stream ("TPF0"): an object is its class
// and component name, its properties as tagged values until an empty name,
// and its child objects until a zero byte. A reader that checks every length
// against what remains, and a writer for our own files and fixtures.
#pragma once

#include "Classes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

KORVANE_EXCEPTION(EDfmError, Exception)

// The value tags of the stream.
enum TDfmValueType : uint8_t {
    vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaExtended = 5, vaString = 6, vaIdent = 7,
    vaFalse = 8, vaTrue = 9, vaBinary = 10, vaSet = 11, vaLString = 12, vaNil = 13, vaCollection = 14,
    vaSingle = 15, vaCurrency = 16, vaDate = 17, vaWString = 18, vaInt64 = 19, vaUTF8String = 20, vaDouble = 21,
};

struct TDfmProperty;

struct TDfmCollectionItem {
    bool HasOrder = false;
    int64_t Order = 0;
    std::vector<TDfmProperty> Props;
};

struct TDfmValue {
    TDfmValueType Type = vaNil;
    int64_t Int = 0;                       // integers, Booleans (0/1), currency (x 10000)
    double Real = 0;                       // extended, single, double, date
    QString Text;                          // strings and identifiers
    QByteArray Binary;                     // binary data
    QStringList Set;                       // set members
    std::vector<TDfmValue> List;           // list items
    std::vector<TDfmCollectionItem> Items; // collection items

    static TDfmValue Integer(int64_t v);
    static TDfmValue String(const QString& s);  // a short string when the ANSI bytes fit, else a wide one
    static TDfmValue Ident(const QString& s);
    static TDfmValue Bool(bool b);
    static TDfmValue Extended(double d);
    static TDfmValue Bin(const QByteArray& b);
    static TDfmValue StrList(const QStringList& lines);

    bool IsInteger() const { return Type == vaInt8 || Type == vaInt16 || Type == vaInt32 || Type == vaInt64; }
    bool IsText() const;
    bool IsReal() const;
    bool ToBool() const { return Type == vaTrue || (IsInteger() && Int != 0); }
    // Texts of a list of strings ("Lines.Strings"), empty for anything else.
    QStringList ToStrings() const;
};

struct TDfmProperty {
    QString Name;
    TDfmValue Value;
};

enum : uint8_t { ffInherited = 1, ffChildPos = 2, ffInline = 4 };

struct TDfmObject {
    uint8_t Flags = 0;
    int64_t ChildPos = 0;
    QString ClassName;
    QString Name;
    std::vector<TDfmProperty> Props;
    std::vector<TDfmObject> Children;

    const TDfmValue* Prop(const QString& name) const;  // names compared without case
    TDfmObject& Add(const QString& className, const QString& name);
    TDfmObject& Set(const QString& name, const TDfmValue& v);
};

// Reads "TPF0" and one object; raises EDfmError or EReadError on a damaged stream.
TDfmObject ReadComponentStream(TStream& s);
void WriteComponentStream(TStream& s, const TDfmObject& obj);

// 80-bit extended reals as the stream stores them.
double ExtendedToDouble(const uint8_t bytes[10]);
void DoubleToExtended(double d, uint8_t bytes[10]);
