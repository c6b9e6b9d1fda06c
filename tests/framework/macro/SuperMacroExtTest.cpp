// The super library's URL coding, JSON writer and JSON objects, digests,
// CRC-64, Base64, SPLITSTR and WAITFILE, through the interpreter.
#include "CRC64.h"
#include "CloudProcess.h"
#include "MemoryLog.h"
#include "NetUtils.h"
#include "RFSServiceClient.h"
#include "UnitUploadInfo.h"
#include "SuperMacro.h"
#include "TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>
#include <zip.h>

// GoogleTest finds this by the argument's namespace. QString is global, so the function has to
// stay outside the unnamed namespace; with it, a failed comparison shows readable text.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Collects the printed lines without their outer blanks, so expected texts need not carry any
// padding.
struct TLines : TMacroOutWindow {
    QStringList Lines;
    void AddLine(const QString& line) override { Lines.append(line.trimmed()); }
};

// Making GetFuncValue public lets a test call a library function directly with its arguments.
// Sources are compiled and run just where arrays or script variables take part.
struct TSuper : TSupperMacro {
    // Variables stay after a run, so a second program on the same interpreter can use what the
    // first one left.
    TSuper() { AutoClearGlobe = false; }
    using TSupperMacro::GetFuncValue;
    Variant Call(const char* name, TVarList args) { return GetFuncValue(QString::fromUtf8(name), args); }
    QString Text(const char* name, TVarList args) { return Call(name, std::move(args)).ToString(); }
};

// A value that is an object but points to none, which is not the same as an empty Variant.
Variant nilish() { return Variant(std::shared_ptr<TVarObject>()); }

// Literals are decoded as UTF-8, which the Chinese and accented texts in the tests need.
QString U(const char* s) { return QString::fromUtf8(s); }
Variant V(const char* s) { return Variant(U(s)); }

// Runs a program; its PRINT lines, then "error N: message" when it failed.
QStringList RunMacro(TMacro& m, const QString& source)
{
    TLines out;
    m.SetOutWindow(&out);
    m.SetMacros(source.split(QLatin1Char('\n')));
    // A source that does not compile is reported by its error number and is not run.
    if (m.ErrorNum() != 0)
        return {QStringLiteral("compile error %1").arg(m.ErrorNum())};
    // A failed run keeps the lines it printed and ends with the bare word "error".
    if (!m.Run())
        out.Lines.append(QStringLiteral("error"));
    m.SetOutWindow(nullptr);
    return out.Lines;
}

} // namespace

TEST(SuperMacroUrl, CodingAndParameters)
{
    TSuper m;
    // A parameter is coded in full: the blank, the "/" and both UTF-8 bytes of é. Letters, digits
    // and "-._~" pass unchanged.
    EXPECT_EQ(m.Text("PARAMSENCODE", {V("a b/é")}), U("a%20b%2F%C3%A9"));
    EXPECT_EQ(m.Text("PARAMSENCODE", {V("AZaz09-._~")}), U("AZaz09-._~"));
    // A whole address keeps the characters that give it structure, such as ":", "/", "?", "=" and
    // "&"; the blank and the é are coded.
    EXPECT_EQ(m.Text("URLENCODE", {V("http://h/a b?x=é&y=1")}), U("http://h/a%20b?x=%C3%A9&y=1"));
    EXPECT_EQ(m.Text("URLDECODE", {V("http://h/a%20b?x=%C3%A9")}), U("http://h/a b?x=é"));
    // Both parts bring a slash and the result has one. With an empty second part nothing is added
    // at all.
    EXPECT_EQ(m.Text("CONTACTURL", {V("http://h/a/"), V("/b")}), U("http://h/a/b"));
    EXPECT_EQ(m.Text("CONTACTURL", {V("http://h/a"), V("")}), U("http://h/a"));

    // The space of the first value is coded; an empty value and a pair without "=" stay.
    EXPECT_EQ(m.Text("ENCODINGREQUEST", {V("a=x y&b=&c")}), U("a=x%20y&b=&c"));
    // In GBK the character 中 is the two bytes D6 D0. The repeated name shows that each value is
    // coded, not just the first.
    EXPECT_EQ(m.Text("ENCODINGREQUEST", {V("n=中&n=中"), V("GBK")}), U("n=%D6%D0&n=%D6%D0"));
    // An empty encoding name means UTF-8, where the same character takes three bytes.
    EXPECT_EQ(m.Text("ENCODINGREQUEST", {V("n=中"), V("")}), U("n=%E4%B8%AD"));
    // An unknown encoding raises instead of quietly using another one.
    EXPECT_THROW(m.Call("ENCODINGREQUEST", {V("n=1"), V("no-such-encoding")}), Exception);

    // Names match in any case but must match whole: "id" does not find "userid". The first "="
    // ends a name, so in "q=id=3" the text "id=3" is the value of q, and id is 4 from the next
    // pair. A missing name, an empty name and an address without a query give the same empty text
    // as an empty value.
    const struct {
        const char* url;
        const char* name;
        const char* value;
    } params[] = {
        {"http://h/p?id=5&name=x", "NAME", "x"},
        {"http://h/p?userid=7&id=5", "id", "5"},  // a whole name, not a tail of another
        {"http://h/p?a=&b=2", "a", ""},
        {"http://h/p?x=1&", "x", "1"},
        {"http://h/p?x=1", "", ""},
        {"http://h/p", "x", ""},
        {"http://h/p?x=1&y=2", "z", ""},
        {"http://h/p?q=id=3&id=4", "id", "4"},
    };
    for (const auto& c : params)
        EXPECT_EQ(m.Text("GETURLPARAM", {V(c.url), V(c.name)}), U(c.value)) << c.url << " " << c.name;
}

TEST(SuperMacroUrl, HttpDatesAndMimeTypes)
{
    TSuper m;
    TSuper run;
    // The clock time comes out as it went in, although the text ends in GMT: no zone shift is
    // applied.
    EXPECT_EQ(RunMacro(run, U("PRINT DATETIMETOGMT(STRTODATE(\"2024-3-5 14:07:09\"))\nRETURN")),
              QStringList({U("Tue, 05 Mar 2024 14:07:09 GMT")}));
    // Day 0 of the date count is 30 December 1899.
    EXPECT_EQ(TNetUtils::DateTimeToGmt(0), U("Sat, 30 Dec 1899 00:00:00 GMT"));
    // The fraction .999999 of a day is 86399.91 seconds. It is cut to 23:59:59 and not rounded up
    // into the next day.
    EXPECT_EQ(TNetUtils::DateTimeToGmt(45658.999999), U("Wed, 01 Jan 2025 23:59:59 GMT"));
    EXPECT_EQ(m.Text("GETMIMETYPE", {V("a.PNG")}), U("image/png"));
}

TEST(SuperMacroJson, Writer)
{
    TSuper m;
    // Tab, quote and backslash as before; every other control character escaped too.
    EXPECT_EQ(m.Text("JSON", {V("a\tb\"c\\d")}), U("\"a\\tb\\\"c\\\\d\""));
    EXPECT_EQ(m.Text("JSON", {Variant(QStringLiteral("x\by\x01z\fw"))}), U("\"x\\by\\u0001z\\fw\""));
    EXPECT_EQ(m.Text("JSON", {V("中文 plain")}), U("\"中文 plain\""));
    // A plain Boolean is written as a quoted text, and an empty value as an empty one.
    EXPECT_EQ(m.Text("JSON", {Variant(true)}), U("\"True\""));
    EXPECT_EQ(m.Text("JSON", {Variant()}), U("\"\""));
    // Writes one name and value pair; the name is escaped too, and the number carries no quotes.
    EXPECT_EQ(m.Text("JSONVAL", {V("k\"\n"), Variant(int32_t(3))}), U("\"k\\\"\\n\":3"));
    // Arguments alternate between name and value. The pairs are parted by a comma and a blank,
    // unlike the compact text of JSON objects further down.
    EXPECT_EQ(m.Text("TOJSON", {V("a"), Variant(int32_t(1)), V("b"), V("x")}), U("{\"a\":1, \"b\":\"x\"}"));
    EXPECT_EQ(m.Text("TOJSON", {}), U("{}"));
    EXPECT_EQ(m.Text("TOJSONARRAY", {Variant(int32_t(1)), Variant(2.5)}), U("[1, 2.5]"));
    // A currency value is stored as a whole number of ten-thousandths, so 12345 is written as
    // 1.2345.
    EXPECT_EQ(m.Text("TOJSON", {V("c"), Variant::Currency(12345)}), U("{\"c\":1.2345}"));
    // Three arguments leave the last name without a value. The message, which says the count must
    // be even, is checked here, hence the explicit catch.
    try {
        m.Call("TOJSON", {V("a"), V("1"), V("b")});
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), U("参数个数错，必须是双数（name,val）"));
    }
    EXPECT_THROW(m.Call("JSONOBJECT", {V("a"), V("1"), V("b")}), Exception);

    // Dates without a zone change, and macro arrays by name.
    TSuper run;
    // TOJSONARRAY takes "A" as the name of a macro array and writes its contents as one element,
    // which gives the double brackets. The date keeps its clock time and merely gets the "T" and
    // the "Z".
    EXPECT_EQ(RunMacro(run, U("DIM A[0]\nARRAYADD(\"A\", 1)\nARRAYADD(\"A\", 2)\n"
                              "PRINT TOJSONARRAY(\"A\")\n"
                              "PRINT TOJSON(\"d\", STRTODATE(\"2024-1-5 10:20:30\"))\nRETURN")),
              QStringList({U("[[1,2]]"), U("{\"d\":\"2024-01-05T10:20:30Z\"}")}));
}

TEST(SuperMacroJson, ObjectsPathsMergeDelete)
{
    TSuper m;
    // Lenient texts: single quotes, bare names, comments, trailing commas.
    const Variant o = m.Call("JSONOBJECT", {V("{ a: 'its', // note\n 'b': {c: [1, 2.5, \"x\", ], /* c */ d: null}, e: true, }")});
    ASSERT_TRUE(m.Call("JSONISOBJ", {o}).ToBool());
    // The lenient input comes back as strict, compact JSON: names quoted, comments and trailing
    // commas gone, members in the order they were read.
    EXPECT_EQ(m.Text("JSON", {o}), U("{\"a\":\"its\",\"b\":{\"c\":[1,2.5,\"x\"],\"d\":null},\"e\":true}"));
    // The quote style changes on output: double quotes inside a single-quoted text must now be
    // escaped, and the escaped apostrophe no longer needs its backslash.
    const Variant single = m.Call("JSONOBJECT", {V("{'q': 'say \"hi\"', n: 'it\\'s'}")});
    EXPECT_EQ(m.Text("JSON", {single}), U("{\"q\":\"say \\\"hi\\\"\",\"n\":\"it's\"}"));
    // A text that cannot be read gives a null object, not an exception.
    EXPECT_EQ(m.Call("JSONOBJECT", {V("{a:")}).ToObject(), nullptr);

    // A path joins members with dots and may index an array in brackets, or the index comes as the
    // third argument: "b.c" with 2 gives "x". An index of -1 selects no element. Whole numbers
    // arrive as Int64 and others as Double. A JSON null, an index beyond the end and an unknown
    // path all give Null.
    const struct {
        const char* path;
        int index;
        const char* text;
        TVarKind kind;
    } members[] = {
        {"a", -1, "its", TVarKind::WideString},
        {"b.c[0]", -1, "1", TVarKind::Int64},
        {"b.c[1]", -1, "2.5", TVarKind::Double},
        {"b.c", 2, "x", TVarKind::WideString},
        {"b.c", 9, "", TVarKind::Null},
        {"b.d", -1, "", TVarKind::Null},
        {"e", -1, "True", TVarKind::Boolean},
        {"nope.x", -1, "", TVarKind::Null},
    };
    for (const auto& c : members) {
        const Variant v = m.Call("JSONOBJVALUE", {o, V(c.path), Variant(int32_t(c.index))});
        EXPECT_EQ(v.Kind(), c.kind) << c.path;
        // For Null the kind alone is the expectation.
        if (c.kind != TVarKind::Null)
            EXPECT_EQ(v.ToString(), U(c.text)) << c.path;
    }
    const Variant arr = m.Call("JSONOBJVALUE", {o, V("b.c")});
    // The trailing comma in the source added no fourth element.
    EXPECT_EQ(m.Call("JSONARRAYSIZE", {arr}).ToInteger(), 3);
    // A value that is not an array has the size -1, which sets it apart from an empty array.
    EXPECT_EQ(m.Call("JSONARRAYSIZE", {o}).ToInteger(), -1);
    EXPECT_EQ(m.Call("JSONARRAYVALUE", {arr, Variant(int32_t(0))}).ToInteger(), 1);
    EXPECT_EQ(m.Text("JSON", {m.Call("JSONVALUE", {arr})}), U("[1,2.5,\"x\"]"));
    EXPECT_EQ(m.Call("JSONVALUE", {nilish()}).Kind(), TVarKind::Null);

    // Whole numbers and fractions have codes of their own: 7 gives 4 and 1.5 gives 2. The three
    // predicates below must agree with the code of each node.
    const struct {
        const char* text;
        int type;
    } types[] = {{"null", 0}, {"true", 1}, {"1.5", 2}, {"7", 4}, {"{}", 5}, {"[]", 6}, {"'s'", 7}};
    for (const auto& t : types) {
        const Variant node = m.Call("JSONOBJECT", {V(t.text)});
        EXPECT_EQ(m.Call("JSONDATATYPE", {node}).Kind(), TVarKind::Byte);
        EXPECT_EQ(m.Call("JSONDATATYPE", {node}).ToInteger(), t.type) << t.text;
        EXPECT_EQ(m.Call("JSONISNULL", {node}).ToBool(), t.type == 0) << t.text;
        EXPECT_EQ(m.Call("JSONISOBJ", {node}).ToBool(), t.type == 5) << t.text;
        EXPECT_EQ(m.Call("JSONISARRAY", {node}).ToBool(), t.type == 6) << t.text;
    }
    // A member taken out of a document is classed like a node parsed on its own.
    EXPECT_TRUE(m.Call("JSONISARRAY", {arr}).ToBool());
    EXPECT_TRUE(m.Call("JSONISNULL", {m.Call("JSONOBJECT", {V("null")})}).ToBool());

    // Merge: objects by member, arrays by position, other kinds replace; a text merges too.
    const Variant a = m.Call("JSONOBJECT", {V("{x: {p: 1, q: [1, 2, 3]}, y: 'old', z: [1]}")});
    const Variant b = m.Call("JSONOBJECT", {V("{x: {q: [9], r: 2}, y: {n: 1}, z: 5}")});
    // Member by member: x.p stays, x.q takes 9 in its first place and keeps 2 and 3, x.r is added,
    // the text y gives way to an object, and the array z to the number 5.
    const Variant merged = m.Call("JSONMERGE", {a, b});
    // The merge changes its first argument in place and hands that same object back, not a new
    // one.
    EXPECT_EQ(merged.ToObject(), a.ToObject());
    EXPECT_EQ(m.Text("JSON", {a}), U("{\"x\":{\"p\":1,\"q\":[9,2,3],\"r\":2},\"y\":{\"n\":1},\"z\":5}"));
    m.Call("JSONMERGE", {a, V("{w: 'new'}")});
    // A text that cannot be read changes nothing, as the complete text of the document further
    // down confirms.
    m.Call("JSONMERGE", {a, V("{broken")});
    EXPECT_EQ(m.Text("JSONOBJVALUE", {a, V("w")}), U("new"));
    // Values are copied: changing the other afterwards leaves this one.
    m.Call("JSONMERGE", {b, V("{r: 3}")});
    EXPECT_EQ(m.Text("JSONOBJVALUE", {a, V("x.r")}), U("2"));
    // A member handed out edits the document it came from.
    m.Call("JSONMERGE", {m.Call("JSONOBJVALUE", {a, V("y")}), V("{m: 2}")});
    EXPECT_EQ(m.Text("JSONOBJVALUE", {a, V("y.m")}), U("2"));

    // Deleting hands back the removed part, which can still be used after it has left its
    // document.
    const Variant removed = m.Call("JSONDELETE", {a, V("x.q")});
    EXPECT_EQ(m.Text("JSON", {removed}), U("[9,2,3]"));
    EXPECT_EQ(m.Call("JSONOBJVALUE", {a, V("x.q")}).Kind(), TVarKind::Null);
    // The path is gone by now, so there is nothing to hand back.
    EXPECT_EQ(m.Call("JSONDELETE", {a, V("x.q")}).ToObject(), nullptr);
    m.Call("JSONDELETE", {a, V("z")});
    // The sum of all the steps: x lost q, y was replaced and then gained m through the handed-out
    // member, z was deleted, and w came from the merged text.
    EXPECT_EQ(m.Text("JSON", {a}), U("{\"x\":{\"p\":1,\"r\":2},\"y\":{\"n\":1,\"m\":2},\"w\":\"new\"}"));
    EXPECT_EQ(m.Text("JSON", {m.Call("JSONARRAY", {Variant(int32_t(1)), V("a")})}), U("[1,\"a\"]"));
}

TEST(SuperMacroJson, ObjectsSurviveTheEndOfRun)
{
    TSuper m;
    // Printing an object gives a fixed text and not its JSON.
    EXPECT_EQ(RunMacro(m, U("O := JSONOBJECT(\"{a: 1}\")\nPRINT O\nRETURN")), QStringList({U("IInterface接口")}));
    // The second program never assigns O. It finds the object left by the first run, in an
    // interpreter whose AutoClearGlobe is off.
    EXPECT_EQ(RunMacro(m, U("PRINT JSONOBJVALUE(O, \"a\")\nRETURN")), QStringList({U("1")}));
}

TEST(SuperMacroDigest, DigestsCrcAndBase64)
{
    TSuper m;
    // The digest is Base64 unless "HEX" is asked for; the next line expects the same 16 bytes in
    // that form.
    EXPECT_EQ(m.Text("MD5", {V("abc"), V("HEX")}), U("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(m.Text("MD5", {V("abc")}), U("kAFQmDzST7DWlj99KOF/cg=="));

    // RFC 2202 and RFC 4231 test vectors (Base64 of the published hex digests).
    const auto b64 = [](const char* hex) { return QString::fromLatin1(QByteArray::fromHex(hex).toBase64()); };
    // The vectors use a key of twenty bytes 0B. As characters they stay one byte each when the
    // text is encoded.
    const QString key20(20, QChar(0x0b));
    // The text comes first and the key second, in all the HMAC functions.
    EXPECT_EQ(m.Text("HMACMD5", {V("what do ya want for nothing?"), V("Jefe")}), b64("750c783e6ab0b503eaa86e310a5db738"));
    EXPECT_EQ(m.Text("HMACSHA1", {V("what do ya want for nothing?"), V("Jefe")}),
              b64("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"));
    EXPECT_EQ(m.Text("HMACSHA1", {V("Hi There"), Variant(key20)}), b64("b617318655057264e28bc0b6fb378c8ef146be00"));
    EXPECT_EQ(m.Text("HMACSHA256", {V("what do ya want for nothing?"), V("Jefe")}),
              b64("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    EXPECT_EQ(m.Text("HMACSHA256", {V("Hi There"), Variant(key20)}),
              b64("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"));
    // GB2312 bytes against UTF-8 bytes of the same texts.
    const QString gb = QString::fromLatin1(
        QMessageAuthenticationCode::hash(QByteArray("\xd6\xd0", 2), QByteArray("\xce\xc4", 2), QCryptographicHash::Sha256)
            .toBase64());
    // The third argument sets the encoding of both the text and the key: D6 D0 and CE C4 here.
    EXPECT_EQ(m.Text("HMACSHA256", {V("中"), V("文"), V("gb2312")}), gb);
    EXPECT_NE(m.Text("HMACSHA256", {V("中"), V("文")}), gb);
    EXPECT_THROW(m.Call("HMACSHA256", {V("a"), V("b"), V("no-such")}), Exception);

    // CRC-64/XZ over UTF-16LE: "1" is the bytes 31 00.
    uint64_t crc = CRC64Block(0, "1\0", 2);
    // The checksum is a text holding an unsigned decimal number, so values above the signed 64-bit
    // range keep their size.
    EXPECT_EQ(m.Text("CRC64", {V("1")}), QString::number(crc));
    const QString file = TestEnv::Root() + QStringLiteral("/d.bin");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("123456789");
    // Closed first, so that the bytes are on disk when the functions open the file themselves.
    f.close();
    EXPECT_EQ(m.Text("FILECRC64", {Variant(file)}), U("11051210869376104954"));  // 0x995DC9BBDF1939FA
    // A missing file gives an empty text, not an exception.
    EXPECT_EQ(m.Text("FILECRC64", {Variant(file + QStringLiteral(".none"))}), QString());
    EXPECT_EQ(m.Text("MD5FILE", {Variant(file), V("hex")}), U("25f9e794323b453885f5181f1b624d0b"));
    // Without a key the HMAC form gives the same result as the plain digest.
    EXPECT_EQ(m.Text("HMACMD5FILE", {Variant(file)}), m.Text("MD5FILE", {Variant(file)}));

    // 58 bytes: one full line of 76 characters, CR LF, then the rest.
    const QString text(58, QLatin1Char('x'));
    const QString enc = m.Text("ENCODEBASE64", {Variant(text)});
    const QString one = QString::fromLatin1(text.toLatin1().toBase64());
    // 58 bytes make 20 groups of four characters, 80 in all: 76 on the first line and 4 on the
    // second. One byte fewer would fill exactly one line.
    EXPECT_EQ(enc, one.left(76) + QStringLiteral("\r\n") + one.mid(76));
    // Decoding passes over the line break that encoding put in.
    EXPECT_EQ(m.Text("DECODEBASE64", {Variant(enc)}), text);
    // The encoding name decides which bytes are coded: D6 D0 gives "1tA=".
    EXPECT_EQ(m.Text("ENCODEBASE64", {V("中"), V("GBK")}), U("1tA="));
    EXPECT_EQ(m.Text("DECODEBASE64", {V("1tA="), V("gbk")}), U("中"));
}

TEST(SuperMacroDigest, SplitStrAndWaitFile)
{
    TSuper m;
    // SPLITSTR fills the named array and returns the number of pieces, even when no array of that
    // name exists. The separator is a comma when none is given. Indexes start at 1, so A[2] is
    // "b"; the second split leaves two elements with "x" first.
    EXPECT_EQ(RunMacro(m, U("DIM A[0]\nPRINT SPLITSTR(\"A\", \"a;b;c\", \";\"), ARRAYSIZE(\"A\"), A[2]\n"
                            "PRINT SPLITSTR(\"NONE\", \"a;b;c\", \";\"), SPLITSTR(\"A\", \"x,y\"), A[1]\nRETURN"))
                  .join(QLatin1Char('|'))
                  .simplified(),
              U("3 3 b|3 2 x"));

    const QString file = TestEnv::Root() + QStringLiteral("/locked.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Nothing holds the file, so the wait ends with true.
    EXPECT_TRUE(m.Call("WAITFILE", {Variant(file), Variant(int32_t(500))}).ToBool());
    // Another process holds a write lock: first for longer than the wait, then for a moment.
    QProcess holder;
    // The flock tool keeps an exclusive lock for as long as its sleep runs, 1.5 seconds.
    holder.start(QStringLiteral("flock"), {QStringLiteral("-x"), file, QStringLiteral("sleep"), QStringLiteral("1.5")});
    ASSERT_TRUE(holder.waitForStarted());
    // Gives the tool time to take the lock; a started process need not hold it yet.
    QThread::msleep(200);
    // Waiting begins about 200 ms into the lock and lasts 300 ms, so it gives up well before the
    // 1.5 seconds are over. The next call waits up to 5 seconds and sees the lock go.
    EXPECT_FALSE(m.Call("WAITFILE", {Variant(file), Variant(int32_t(300))}).ToBool());
    EXPECT_TRUE(m.Call("WAITFILE", {Variant(file), Variant(int32_t(5000))}).ToBool());
    holder.waitForFinished();
}

namespace {

// Creates missing folders and returns the path, so a call can stand where a file name is needed.
QString writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
    return path;
}

// The entry names that unzip -l lists, in order.
QStringList unzipList(const QString& archive)
{
    QProcess p;
    // The option -Z1 prints bare entry names, one on each line; the empty piece after the last
    // line break is dropped.
    p.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    p.waitForFinished();
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Runs python's zipfile to build a hostile archive.
void pythonZip(const QString& archive, const QString& script)
{
    // The script finds the open archive as z and the archive's folder as sys.argv[2]. The function
    // returns nothing because ASSERT_EQ needs that; a failure there leaves this helper, not the
    // test that called it.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QStringLiteral("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n%1\nz.close()").arg(script), archive,
             QFileInfo(archive).absolutePath()});
    p.waitForFinished();
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

} // namespace

TEST(SuperMacroZip, ArchivesNamesAndReplacement)
{
    TSuper m;
    const QString root = TestEnv::Root() + QStringLiteral("/z");
    const QString a = writeFile(root + QStringLiteral("/data/a.txt"), "alpha");
    // Long and uniform, so the file really is compressed and its content is worth comparing after
    // extraction.
    const QString b = writeFile(root + QStringLiteral("/data/sub/b.txt"), QByteArray(100000, 'b'));
    const QString c = writeFile(root + QStringLiteral("/data/sub/中文.txt"), "c");
    const QString zip = root + QStringLiteral("/out.zip");

    // Without kept paths the folders are dropped, and b.txt appears without its "sub/".
    EXPECT_TRUE(m.Call("ZIPFILE", {Variant(zip), Variant(a + QLatin1Char(',') + b), Variant(false)}).ToBool());
    EXPECT_EQ(unzipList(zip), QStringList({U("a.txt"), U("b.txt")}));
    // With keep paths: relative to the base folder, with or without its final "/".
    for (const QString& base : {root + QStringLiteral("/data"), root + QStringLiteral("/data/")}) {
        // A line break separates the files as well as a comma does. The same archive name is used
        // each time, so leftovers of the previous round would show in the list.
        EXPECT_TRUE(m.Call("ZIPFILE", {Variant(zip), Variant(b + QLatin1Char('\n') + c), Variant(true), Variant(base)}).ToBool());
        EXPECT_EQ(unzipList(zip), QStringList({U("sub/b.txt"), U("sub/中文.txt")})) << base.toStdString();
    }
    // The array form; the old archive is replaced, not added to.
    EXPECT_EQ(RunMacro(m, QStringLiteral("DIM F[0]\nARRAYADD(\"F\", \"%1\")\nPRINT ZIPFILEARY(\"%2\", \"F\", TRUE, \"%3\")\nRETURN")
                              .arg(a, zip, root)),
              QStringList({U("True")}));
    // The base is now the folder above "data", so that name becomes part of the entry.
    EXPECT_EQ(unzipList(zip), QStringList({U("data/a.txt")}));

    // A missing file raises and the archive before it stays whole.
    EXPECT_THROW(m.Call("ZIPFILE", {Variant(zip), Variant(a + QStringLiteral(",") + root + QStringLiteral("/none")), Variant(false)}),
                 Exception);
    EXPECT_EQ(unzipList(zip), QStringList({U("data/a.txt")}));
    // The failed call must leave no temporary file beside the archive either.
    EXPECT_EQ(QDir(root).entryList(QDir::Files), QStringList({U("out.zip")}));

    // zip's archives extract, compressed content and folders included.
    const QString byZip = root + QStringLiteral("/byzip.zip");
    QProcess zipper;
    zipper.setWorkingDirectory(root + QStringLiteral("/data"));
    // Packing "." recursively also stores entries for the folders themselves, which extraction has
    // to handle along with the files.
    zipper.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), byZip, QStringLiteral(".")});
    ASSERT_TRUE(zipper.waitForFinished());
    const QString outDir = root + QStringLiteral("/x");
    EXPECT_TRUE(m.Call("UNZIPFILE", {Variant(byZip), Variant(outDir)}).ToBool());
    QFile back(outDir + QStringLiteral("/sub/b.txt"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), QByteArray(100000, 'b'));
    EXPECT_TRUE(QFileInfo::exists(outDir + QStringLiteral("/sub/中文.txt")));
}

// Entries are deflated ahead on several threads: the archive is still byte for
// byte the one libzip writes compressing each file itself at level 6, entries
// in the order given, a repeated name replacing the earlier entry in place.
TEST(SuperMacroZip, ArchiveIsTheOneLibzipWritesItself)
{
    TSuper m;
    const QString root = TestEnv::Root() + QStringLiteral("/zsame");
    // The fixed seed gives the same files in every run, so a difference can be reproduced.
    QRandomGenerator random(11);
    QStringList files;
    auto add = [&](const QString& name, const QByteArray& content) { files << writeFile(root + QLatin1Char('/') + name, content); };
    // The smallest cases, no byte and one byte, come first.
    add(QStringLiteral("empty.txt"), QByteArray());
    add(QStringLiteral("one.txt"), "1");
    for (int i = 0; i < 40; ++i) {
        QByteArray text;
        // The sizes go from about 1000 to 241000 bytes and repeat every seven files, so short and
        // long jobs mix and may finish in another order than they were given.
        while (text.size() < (i % 7) * 40000 + 1000)
            text += QByteArray::number(random.bounded(1000)) + (i % 2 ? " DN100 pipe\r\n" : " wall ");
        add(QStringLiteral("sub%1/t%2.txt").arg(i % 3).arg(i), text);
    }
    QByteArray noise(300000, Qt::Uninitialized);
    // The buffer is filled as 32-bit numbers: 300000 bytes are exactly 75000 of them. Random bytes
    // hardly compress, which is the opposite case to the texts.
    random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    add(QStringLiteral("noise.bin"), noise);
    // Above the size deflated ahead: libzip's own compression.
    add(QStringLiteral("large.txt"), QByteArray(17 << 20, 'x') + noise);
    // Index 5 is sub0/t3.txt, after the two tiny files and t0 to t2. Naming it twice puts the
    // replacement of an earlier entry into the comparison.
    files << files[5];  // the same entry again

    const QString ours = root + QStringLiteral("/ours.zip"), theirs = root + QStringLiteral("/theirs.zip");
    ASSERT_TRUE(m.Call("ZIPFILE", {Variant(ours), Variant(files.join(QLatin1Char(','))), Variant(true), Variant(root)}).ToBool());
    int err = 0;
    // Builds the reference archive with plain libzip calls from the same list, in the same order.
    zip_t* z = zip_open(QFile::encodeName(theirs).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const QString& file : files) {
        zip_source_t* src = zip_source_file(z, QFile::encodeName(file).constData(), 0, -1);
        ASSERT_NE(src, nullptr);
        // The entry name is the path without the root and its slash, as ZIPFILE makes it with root
        // as the base. The overwrite flag lets the repeated file take the place of its first
        // entry.
        const zip_int64_t index = zip_file_add(z, file.mid(root.size() + 1).toUtf8().constData(), src,
                                               ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
    }
    // libzip reads the sources and writes the archive when it is closed, so the input files have
    // to exist until here.
    ASSERT_EQ(zip_close(z), 0);
    QFile a(ours), b(theirs);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray oursBytes = a.readAll();
    // The sizes are compared first because a mismatch then shows two numbers. The contents are
    // compared as a plain truth value, which keeps megabytes of bytes out of the failure text.
    EXPECT_EQ(oursBytes.size(), b.size());
    EXPECT_TRUE(oursBytes == b.readAll());
    QProcess test;
    // A second tool checks the archive on its own, since equal bytes would not show a fault shared
    // by both.
    test.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), ours});
    ASSERT_TRUE(test.waitForFinished());
    EXPECT_EQ(test.exitCode(), 0) << test.readAll().toStdString();
}

TEST(SuperMacroZip, HostileArchivesAreRefusedBeforeWriting)
{
    TSuper m;
    // Limits of 1 MiB for one entry and 3 MiB for the whole archive; the cases below are sized
    // around them.
    m.UnzipMaxEntrySize = 1 << 20;
    m.UnzipMaxTotalSize = 3 << 20;
    const QString root = TestEnv::Root() + QStringLiteral("/h");
    QDir().mkpath(root);
    // Each archive begins with a harmless ok.txt, so writing entries as they come would leave a
    // trace. "link" is a Unix entry whose mode, kept in the upper 16 bits, marks a symbolic link.
    // "bomb-entry" holds 2 MiB in one file. In "bomb-total" each of the four files has 900 KiB and
    // fits, but together they make 3600 KiB against 3072.
    const struct {
        const char* name;
        const char* script;
    } cases[] = {
        {"dotdot", "z.writestr('ok.txt','1')\nz.writestr('../x','2')"},
        {"inner-dotdot", "z.writestr('ok.txt','1')\nz.writestr('a/../../x','2')"},
        // A rooted name, pointing into this test's folder so a fault writes nowhere else.
        {"rooted", "z.writestr('ok.txt','1')\nz.writestr(sys.argv[2]+'/x','2')"},
        {"backslash", "z.writestr('ok.txt','1')\nz.writestr('..\\\\x','2')"},
        {"link", "z.writestr('ok.txt','1')\ni=zipfile.ZipInfo('l')\ni.create_system=3\ni.external_attr=(0o120777<<16)\nz.writestr(i,'/etc/passwd')"},
        {"bomb-entry", "z.writestr('ok.txt','1')\nz.writestr('big',b'0'*(2<<20))"},
        {"bomb-total", "z.writestr('ok.txt','1')\nfor k in range(4): z.writestr('p%d'%k,b'0'*(900<<10))"},
    };
    for (const auto& c : cases) {
        const QString archive = root + QLatin1Char('/') + QLatin1String(c.name) + QStringLiteral(".zip");
        pythonZip(archive, QString::fromUtf8(c.script));
        const QString out = root + QStringLiteral("/out-") + QLatin1String(c.name);
        EXPECT_THROW(m.Call("UNZIPFILE", {Variant(archive), Variant(out)}), Exception) << c.name;
        // Not even the target folder may exist, so the refusal came before the first entry was
        // written.
        EXPECT_FALSE(QFileInfo::exists(out)) << c.name;
        // This is where the names with "..", with a root or with a backslash would land, one level
        // above the target folder.
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/x"))) << c.name;
    }
    // An entry that inflates beyond the size it declares stops there.
    const QString liar = root + QStringLiteral("/liar.zip");
    // 600 KiB lies under both limits, so a refusal can only come from the false size.
    pythonZip(liar, QStringLiteral("z.writestr('big',b'0'*(600<<10))"));
    {
        QFile f(liar);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // Uncompressed size 600 KiB (0x96000) claimed as 1000 in both headers.
        const QByteArray real("\x00\x60\x09\x00", 4);
        // Both numbers are little-endian: 614400 is 0x96000 and 1000 is 0x3E8. They have equal
        // length, so no offset in the archive moves.
        const QByteArray fake("\xe8\x03\x00\x00", 4);
        // The size stands once in the local header and once in the central directory. Any other
        // count would mean that the pattern also matched elsewhere.
        ASSERT_EQ(bytes.count(real), 2);
        bytes.replace(real, fake);
        f.seek(0);
        f.write(bytes);
    }
    EXPECT_THROW(m.Call("UNZIPFILE", {Variant(liar), Variant(root + QStringLiteral("/out-liar"))}), Exception);
    // The output file itself must be gone; the check says nothing about its folder.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/out-liar/big")));
}

// The web functions against the real korvane-cloud on loopback.
class SuperMacroHttp : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body. Each test gets a cloud of its own,
    // so recorded requests and faults do not carry over.
    void SetUp() override { ASSERT_TRUE(cloud.Start()); }
    // The full address of a service method. The cloud records requests and plants faults under the
    // bare method name.
    QString Method(const char* name) const
    {
        return cloud.BaseUrl() + QStringLiteral("/rfs/Service/Rfs.assx/") + QLatin1String(name);
    }
    CloudProcess cloud;
    TSuper m;
};

TEST_F(SuperMacroHttp, PostsGetsAndFailures)
{
    const Variant version = m.Call("HTTPPOST", {Variant(Method("GetVersion")), V("a=1")});
    // Success shows in the kind of the result: a text for an answer, Null for a failure.
    ASSERT_TRUE(version.IsText()) << m.LastError().toStdString();
    EXPECT_TRUE(version.ToString().contains(QLatin1String("1.0.0"))) << version.ToString().toStdString();

    // The body in GBK or UTF-8 as the encoding name says.
    m.Call("HTTPPOST", {Variant(Method("GetVersion")), V("n=中"), Variant(int32_t(0)), V("GBK")});
    // The raw bytes the service received are compared, since a decoded text would hide the
    // encoding used.
    EXPECT_EQ(cloud.LastBody(QStringLiteral("GetVersion")), QByteArray("n=\xd6\xd0"));
    m.Call("HTTPPOST", {Variant(Method("GetVersion")), V("n=中"), Variant(int32_t(0)), V("UTF-8")});
    EXPECT_EQ(cloud.LastBody(QStringLiteral("GetVersion")), QByteArray("n=\xe4\xb8\xad"));
    // An empty text sends a GET, with the header lines of the four-argument form.
    EXPECT_TRUE(m.Call("HTTPGET", {Variant(Method("GetVersion")), V(" X-Probe: 1 "), Variant(int32_t(5000)), V("")}).IsText());
    // The blanks around the header line in the argument are not sent.
    EXPECT_TRUE(cloud.LastHeaders(QStringLiteral("GetVersion")).contains("X-Probe: 1"));

    // The last argument limits the fault to one request, so each fault is set right before the
    // call it is meant for.
    cloud.SetFault(QStringLiteral("GetVersion"), QStringLiteral("error"), QStringLiteral("12 bad"), 1);
    // A service's error answer comes back as the text it is.
    EXPECT_TRUE(m.Text("HTTPPOST", {Variant(Method("GetVersion")), V("a=1")})
                    .contains(QLatin1String("<Error_Result Code=\"12\"><Msg>bad</Msg></Error_Result>")));
    // An HTML page in place of the service's answer counts as a failure.
    cloud.SetFault(QStringLiteral("GetVersion"), QStringLiteral("html"), QString(), 1);
    EXPECT_TRUE(m.Call("HTTPPOST", {Variant(Method("GetVersion")), V("a=1")}).IsNull());
    cloud.SetFault(QStringLiteral("GetVersion"), QStringLiteral("status500"), QStringLiteral("boom"), 1);
    EXPECT_TRUE(m.Call("HTTPPOST", {Variant(Method("GetVersion")), V("a=1")}).IsNull());
    // After a status 500, Null is the sole sign of failure for HTTPPOST. The unknown encoding
    // below is different: its name appears in LastError.
    EXPECT_EQ(m.LastError(), QString());
    EXPECT_TRUE(m.Call("HTTPPOST", {Variant(Method("GetVersion")), V("a=1"), Variant(int32_t(0)), V("no-such")}).IsNull());
    EXPECT_TRUE(m.LastError().contains(QLatin1String("no-such")));
    cloud.SetFault(QStringLiteral("GetVersion"), QStringLiteral("delay"), QStringLiteral("1500"), 1);
    // The answer is held back for 1500 ms while the call waits 300. In the form with two arguments
    // the second one is the timeout.
    EXPECT_TRUE(m.Call("HTTPGET", {Variant(Method("GetVersion")), Variant(int32_t(300))}).IsNull());
}

TEST_F(SuperMacroHttp, DownloadsLeaveNoPartialFile)
{
    const QString dir = TestEnv::Root() + QStringLiteral("/dl");
    QDir().mkpath(dir);
    const QString target = dir + QStringLiteral("/v.xml");
    EXPECT_TRUE(m.Call("DOWNLOADFILE", {Variant(Method("GetVersion")), Variant(target)}).ToBool());
    EXPECT_TRUE(QFileInfo::exists(target));
    // The answer breaks off before its end. The listing afterwards must show v.xml alone: no
    // cut.xml and no temporary file.
    cloud.SetFault(QStringLiteral("GetVersion"), QStringLiteral("cut"), QString(), 1);
    const QString cut = dir + QStringLiteral("/cut.xml");
    EXPECT_FALSE(m.Call("DOWNLOADFILE", {Variant(Method("GetVersion")), Variant(cut)}).ToBool());
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList({U("v.xml")}));
}

TEST_F(SuperMacroHttp, TheLogHoldsNoPostedTextOrQuery)
{
    auto log = std::make_shared<TMemoryLog>();
    // Replaces the log of the whole program, so it is taken out again before the lines are
    // examined and later tests do not write into it.
    SetDefaultLogServer(log);
    m.Call("HTTPPOST", {Variant(Method("GetVersion") + QStringLiteral("?token=sekret1")), V("password=sekret2&a=1")});
    // Replies of any service, whose formats the log's redaction does not know, are not written either.
    cloud.SetFault(QStringLiteral("GetVersion"), QStringLiteral("error"), QStringLiteral("7 sekret3"), 1);
    m.Call("HTTPPOST", {Variant(Method("GetVersion")), V("a=1")});
    // The error reply and the failing status bring their own marked words, so replies are covered
    // as well as requests.
    cloud.SetFault(QStringLiteral("GetVersion"), QStringLiteral("status500"), QStringLiteral("sekret4"), 1);
    m.Call("HTTPGET", {Variant(Method("GetVersion"))});
    m.Call("HTTPHEAD", {Variant(Method("GetVersion")), V(""), Variant(int32_t(0)), V("GET")});
    SetDefaultLogServer(nullptr);
    const QString all = log->Lines().join(QLatin1Char('\n'));
    // The log keeps the address without its query and the length of the text:
    // "password=sekret2&a=1" has 20 characters.
    EXPECT_TRUE(all.contains(QLatin1String("HttpRequest|") + Method("GetVersion") + QLatin1String(" data 20 chars")))
        << all.toStdString();
    // All the planted words begin with "sekret", so one search covers the query, the posted text
    // and the replies.
    EXPECT_FALSE(all.contains(QLatin1String("sekret"))) << all.toStdString();
    // 1.0.0 is part of the service's normal answer, so successful replies stay out of the log too.
    EXPECT_FALSE(all.contains(QLatin1String("1.0.0"))) << all.toStdString();
}

// Objects of the object store: put through the service, read and written by the macro.
class SuperMacroTransfer : public SuperMacroHttp {
protected:
    void SetUp() override
    {
        // The base class has to run first: the token and the service address both come from the
        // started cloud.
        SuperMacroHttp::SetUp();
        token = cloud.UserToken(QStringLiteral("alice"));
        rfs = std::make_unique<TRFSServiceClient>(cloud.RfsUrl());
        dir = TestEnv::Root() + QStringLiteral("/transfer");
        QDir().mkpath(dir);
    }
    // Two spellings of one digest are needed: hex for starting an upload, Base64 for the
    // Content-MD5 header.
    static QByteArray Md5(const QByteArray& data, bool base64)
    {
        const QByteArray d = QCryptographicHash::hash(data, QCryptographicHash::Md5);
        return base64 ? d.toBase64() : d.toHex();
    }
    QString Write(const QString& name, const QByteArray& content) const
    {
        const QString file = dir + QLatin1Char('/') + name;
        QFile f(file);
        // EXPECT is used because ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return file;
    }
    static QByteArray Read(const QString& file)
    {
        QFile f(file);
        // The marker keeps a missing file apart from an empty one in comparisons.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Starts an upload of content at path; the address to PUT it to.
    std::unique_ptr<TUploadInfo> Start(const QString& path, const QByteArray& content)
    {
        auto info = rfs->StartUpload(token, path, QString::fromLatin1(Md5(content, false)), content.size(), 0, 0);
        // An upload that is not finished still needs its bytes put to the address in the result
        // and then a completing call.
        EXPECT_TRUE(info && !info->Finished);
        return info;
    }
    // Puts content at path with the macro's HTTPPUTFILE; the download address.
    QString Store(const QString& path, const QByteArray& content)
    {
        // The order is fixed: the start gives the address and the request id, the PUT sends the
        // bytes, completing with the same id ends the upload, and the download address is asked
        // for last.
        auto info = Start(path, content);
        // This file stays in the folder, so it counts in later listings by Files().
        const QString local = Write(QStringLiteral("put.bin"), content);
        EXPECT_TRUE(m.Call("HTTPPUTFILE", {Variant(info->Url), Variant(local), Variant(int32_t(0)), V(""),
                                           Variant(QString::fromLatin1(Md5(content, true)))})
                        .ToBool())
            << m.LastError().toStdString();
        auto done = rfs->CompleteUpload(token, path, info->ReqId, 0);
        EXPECT_TRUE(done && done->Finished);
        return rfs->GetDownLoadUrl(token, path, 0);
    }
    QStringList Files() const { return QDir(dir).entryList(QDir::Files); }

    QString token;
    std::unique_ptr<TRFSServiceClient> rfs;
    QString dir;
};

TEST_F(SuperMacroTransfer, PutWithItsDigestThenDownloadResumingAfterACut)
{
    QByteArray content;
    // Running numbers never repeat a longer stretch, so a part resumed at the wrong place would
    // show in the final comparison.
    for (int i = 0; i < 40000; ++i)
        content += QByteArray::number(i) + ' ';
    const QString url = Store(QStringLiteral("/m.bin"), content);
    ASSERT_FALSE(url.isEmpty());
    // The fifth argument of HTTPPUTFILE must arrive at the store as this header.
    EXPECT_EQ(cloud.LastHeaders(QStringLiteral("PUT")).contains("Content-MD5: " + Md5(content, true)), true);

    // The answer is cut half-way: false, the reason in GETLASTERROR, the part kept for the next try.
    const QString target = dir + QStringLiteral("/got.bin");
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("cut"), QString(), 1);
    EXPECT_FALSE(m.Call("DOWNLOADFILEEX", {Variant(url), Variant(target)}).ToBool());
    // The kept part must not stand under the target's name, where it could be taken for the whole
    // file.
    EXPECT_FALSE(QFileInfo::exists(target));
    // The next try asks only for the rest and ends with the whole object.
    EXPECT_TRUE(m.Call("DOWNLOADFILEEX", {Variant(url), Variant(target), Variant(true), Variant(int32_t(10000))}).ToBool())
        << m.LastError().toStdString();
    EXPECT_TRUE(cloud.LastHeaders(QStringLiteral("GET")).contains("Range: bytes=")) << cloud.LastHeaders("GET").toStdString();
    // A range starting at 0 would mean that the whole object was fetched again and the kept part
    // ignored.
    EXPECT_FALSE(cloud.LastHeaders(QStringLiteral("GET")).contains("Range: bytes=0-"));
    // The kept part and the newly fetched rest join without a gap or an overlap.
    EXPECT_EQ(Read(target), content);

    // HEAD gives the header lines of the object.
    const Variant head = m.Call("HTTPHEAD", {Variant(url)});
    ASSERT_TRUE(head.IsText()) << m.LastError().toStdString();
    EXPECT_TRUE(head.ToString().contains(QStringLiteral("x-oss-hash-crc64ecma"), Qt::CaseInsensitive));
    EXPECT_TRUE(head.ToString().contains(QStringLiteral("Content-Length: %1").arg(content.size()), Qt::CaseInsensitive))
        << head.ToString().toStdString();
    // The cloud recorded the request as HEAD, so it was not sent as a GET with the body thrown
    // away.
    EXPECT_TRUE(cloud.LastHeaders(QStringLiteral("HEAD")).size() > 0);
    // An unsigned link: Null; a HEAD answer has no body, so GETLASTERROR is
    // empty, while the same request as a GET carries the store's refusal.
    const QString missing = cloud.BaseUrl() + QStringLiteral("/oss/obj/00000000000000000000000000000000");
    EXPECT_TRUE(m.Call("HTTPHEAD", {Variant(missing)}).IsNull());
    // The fourth argument chooses the HTTP method and may be in lower case.
    EXPECT_TRUE(m.Call("HTTPHEAD", {Variant(missing), V(""), Variant(int32_t(0)), V("get")}).IsNull());
    EXPECT_TRUE(m.LastError().contains(QLatin1String("AccessDenied"))) << m.LastError().toStdString();
}

TEST_F(SuperMacroTransfer, AWrongChecksumOrDigestIsRefused)
{
    const QByteArray content("the object's bytes");
    const QString url = Store(QStringLiteral("/c.txt"), content);
    const QString target = dir + QStringLiteral("/c.txt");
    // The bytes come through whole, but the checksum sent with them does not match. The download
    // has to compare the two and drop the file.
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("badcrc"), QString(), 1);
    EXPECT_FALSE(m.Call("DOWNLOADFILEEX", {Variant(url), Variant(target), Variant(false)}).ToBool());
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(m.LastError().isEmpty());
    // Taken before d.txt is written, so the last line can count exactly that one file as new and
    // nothing left by the two uploads.
    const QStringList before = Files();

    // A PUT whose Content-MD5 is not its body's: refused, the store's answer in GETLASTERROR.
    const QByteArray other("other bytes");
    auto info = Start(QStringLiteral("/d.txt"), other);
    const QString local = Write(QStringLiteral("d.txt"), other);
    // The digest belongs to the first object's bytes while the body is the other text, so the
    // store sees a mismatch.
    EXPECT_FALSE(m.Call("HTTPPUTFILE", {Variant(info->Url), Variant(local), Variant(int32_t(0)), V(""),
                                        Variant(QString::fromLatin1(Md5(content, true)))})
                     .ToBool());
    // The refusal did not use up the upload: the same address takes the file again below.
    EXPECT_TRUE(m.LastError().contains(QLatin1String("InvalidDigest"))) << m.LastError().toStdString();
    // The right one is taken.
    EXPECT_TRUE(m.Call("HTTPPUTFILE", {Variant(info->Url), Variant(local), Variant(int32_t(0)), V(""),
                                       Variant(QString::fromLatin1(Md5(other, true)))})
                    .ToBool())
        << m.LastError().toStdString();
    EXPECT_EQ(before.size() + 1, Files().size());
}

TEST_F(SuperMacroTransfer, AServiceAnswerIsReadWithGetXmlValue)
{
    // Two calls show both sides of GETXMLVALUE. A good answer yields its value, here the version.
    // An error answer, provoked with a token that belongs to nobody, yields Null and leaves its
    // reason for GETLASTERROR.
    const QString program = QStringLiteral(
        "S := HTTPPOST(\"%1\", \"a=1\")\n"
        "PRINT GETXMLVALUE(S)\n"
        "E := HTTPPOST(\"%2\", \"token=nobody&path=/x\")\n"
        "V := GETXMLVALUE(E)\n"
        "PRINT ISNULL(V)\n"
        "PRINT GETLASTERROR()\n"
        "RETURN")
                                .arg(Method("GetVersion"), Method("GetFileAttrib"));
    const QStringList lines = RunMacro(m, program);
    // Fatal, because the lines are indexed next; a run that failed early would have fewer of them.
    ASSERT_GE(lines.size(), 3) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("1.0.0"));
    EXPECT_EQ(lines[1], QStringLiteral("True")) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(lines[2].isEmpty());
}
