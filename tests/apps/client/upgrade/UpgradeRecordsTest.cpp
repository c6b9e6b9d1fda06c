// The upgrade's records and pure helpers: byte-exact binary coding, XML coding
// with the signature, the service client's first encoding, the addresses, the
// clamped settings and the list signature.
#include "Classes.h"
#include "IniFiles.h"
#include "OnlineUpgrade.h"
#include "StreamUtils.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "UpgradeFixture.h"
#include "UpgradeManageSvr.h"
#include "UpgradeSignature.h"
#include "SysFuns.h"
#include "XMLUtils.h"

#include <QDir>

#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Returns the exact bytes a packet writes, for comparison with an expected string built by hand.
QByteArray saved(TDataPacket& p)
{
    TMemoryStream s;
    p.SaveToStream(s);
    return s.ToBytes();
}

// The bytes a plain packet with this ID writes. Expected values start with them, so the tests fix
// the fields of the derived records without repeating the base layout.
QByteArray basePart(int32_t id)
{
    TDataPacket p;
    p.SetID(id);
    return saved(p);
}

// Uses the same stream function as the records, so the tests check which strings are written and
// in what order, not how a string itself is coded.
QByteArray str(const QString& s)
{
    TMemoryStream m;
    WriteStreamString(m, s);
    return m.ToBytes();
}

// Eight bytes, lowest first: 300 becomes 2c 01 followed by six zero bytes.
QByteArray i64(int64_t v)
{
    QByteArray b(8, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Returns a raw pointer the caller must place: one test wraps it in a unique_ptr, the others hand
// it to a list.
TUpgradeFileRec* rec(const QString& name, const QString& version, int64_t size, const QString& hash,
                     const QString& rel, const QString& classify)
{
    auto* r = new TUpgradeFileRec;
    r->FileName = name;
    r->FileVersion = version;
    r->FileSize = size;
    r->FileHash = hash;
    r->RelativePath = rel;
    r->SoftClassify = classify;
    return r;
}

// Thirty-two equal bytes, the length of an Ed25519 private seed; different characters give
// different keys.
QByteArray seed(char c) { return QByteArray(32, c); }

} // namespace

TEST(UpgradeRecords, FileRecordBinaryFormIsExact)
{
    // The size has five different non-zero bytes, so both a wrong byte order and a cut to 32 bits
    // would show in the coded form.
    std::unique_ptr<TUpgradeFileRec> r(rec(QStringLiteral("a.zip"), QStringLiteral("1.2"), 0x0102030405LL,
                                           QStringLiteral("ABC"), QStringLiteral("x\\a.zip"), QStringLiteral("造价")));
    r->SetID(7);
    r->ReceiveSize = 300;
    // ReceiveSize comes last, after the classification, although it is set separately from the
    // other fields.
    const QByteArray expected = basePart(7) + str(QStringLiteral("a.zip")) + str(QStringLiteral("1.2")) +
                                QByteArray::fromHex("0504030201000000") + str(QStringLiteral("ABC")) +
                                str(QStringLiteral("x\\a.zip")) + str(QStringLiteral("造价")) + i64(300);
    // Compared as hex so that a mismatch prints readable bytes.
    EXPECT_EQ(saved(*r).toHex(), expected.toHex());

    TUpgradeFileRec back;
    // Reads the same bytes back, which also shows that the 64-bit size and the non-ASCII text
    // survive the round trip.
    TBytesReadStream in(saved(*r));
    back.LoadFromStream(in);
    EXPECT_EQ(back.FileSize, 0x0102030405LL);
    EXPECT_EQ(back.SoftClassify, QStringLiteral("造价"));
    EXPECT_EQ(back.ReceiveSize, 300);
}

TEST(UpgradeRecords, GroupAndParaBinaryForms)
{
    TDownLoadFileRec g;
    g.FileName = QStringLiteral("2.0");
    g.FileSize = 10;
    g.ReceiveSize = 4;
    g.ItemIndex = 3;
    g.ErrorMsg = QStringLiteral("e");
    g.SoftClassify = QStringLiteral("c");
    TUpgradeFileRec child;
    g.Items.push_back(&child);
    // The children are neither stored nor coded.
    EXPECT_EQ(saved(g).toHex(), (basePart(0) + str(QStringLiteral("2.0")) + i64(10) + i64(4) +
                                 QByteArray::fromHex("03000000") + str(QStringLiteral("e")) + str(QStringLiteral("c")))
                                    .toHex());

    TUpgradeFilePara p;
    // Each field gets its own letter, and the array order is the coded order, so swapping any two
    // fields changes the bytes.
    const QString v[] = {"u", "r", "c", "n", "v", "f", "i", "k"};
    p.UserName = v[0];
    p.RelativePath = v[1];
    p.SoftClassify = v[2];
    p.SoftName = v[3];
    p.SoftVersion = v[4];
    p.FileName = v[5];
    p.UserIp = v[6];
    p.UserKey = v[7];
    QByteArray expected = basePart(0);
    for (const QString& s : v)
        expected += str(s);
    EXPECT_EQ(saved(p).toHex(), expected.toHex());
}

TEST(UpgradeRecords, GroupSumsItsChildren)
{
    // Declared before the list so that they outlive the group, whose Items only point at them.
    TUpgradeFileRec a, b;
    a.ReceiveSize = 5;
    b.ReceiveSize = 7;
    TDownLoadFileList list;
    auto* g = new TDownLoadFileRec;
    g->Items = {&a, &b};
    list.Add(g);
    // The group's total is written here from its children: 5 + 7 = 12. It was not set by hand
    // before.
    list.Refresh();
    EXPECT_EQ(g->ReceiveSize, 12);
    TDownLoadFileRec copy;
    // Assigning from the group takes over its child entries as well, and Clear must drop them
    // again.
    copy.AssignFrom(g);
    EXPECT_EQ(copy.Items.size(), 2u);
    copy.Clear();
    EXPECT_TRUE(copy.Items.empty());
}

TEST(UpgradeRecords, ListXmlCarriesTheSignatureAndSkipsEmptyFields)
{
    TUpgradeFileList list;
    // The version and classification are empty, and the received size, asked version and expiry
    // keep their defaults; the checks below expect no element for any of them.
    list.Add(rec(QStringLiteral("a.bin"), QString(), 12, QStringLiteral("ff"), QStringLiteral("F/1/a.bin"), QString()));
    list.Signature = QStringLiteral("c2ln");
    const QString xml = list.XMLText();
    EXPECT_TRUE(xml.contains(QStringLiteral("<FileSize>12</FileSize>")));
    EXPECT_FALSE(xml.contains(QStringLiteral("FileVersion")));
    EXPECT_FALSE(xml.contains(QStringLiteral("ReceiveSize")));
    EXPECT_FALSE(xml.contains(QStringLiteral("SoftVersion")));
    EXPECT_FALSE(xml.contains(QStringLiteral("Expires")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<Signature>c2ln</Signature>")));

    TUpgradeFileList back;
    back.SetXMLText(xml);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.Items(0)->FileSize, 12);
    EXPECT_EQ(back.Items(0)->RelativePath, QStringLiteral("F/1/a.bin"));
    EXPECT_EQ(back.Signature, QStringLiteral("c2ln"));

    // The signed expiry and the version asked about travel in the XML form.
    list.Expires = 1893456000;
    list.Items(0)->SoftVersion = QStringLiteral("1.0");
    // Loads into the list that already holds an entry. A count of 1 afterwards shows that loading
    // replaces the old entries instead of adding to them.
    back.SetXMLText(list.XMLText());
    EXPECT_EQ(back.Expires, 1893456000);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.Items(0)->SoftVersion, QStringLiteral("1.0"));
}

TEST(UpgradeManageSvr, FirstEncodingOfValues)
{
    // A space becomes a plus, the characters of the second row pass unchanged, and the rest become
    // lower-case percent codes of their UTF-8 bytes, so one Chinese character gives three codes.
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"a b", "a+b"},
        {"AZaz09*@._-$!'()", "AZaz09*@._-$!'()"},
        {"/&=+~%", "%2f%26%3d%2b%7e%25"},
        {"设", "%e8%ae%be"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpgradeFormEncode(QString::fromUtf8(c.In)), QString::fromLatin1(c.Out)) << c.In;
}

TEST(OnlineUpgrade, ServiceAddresses)
{
    // Service is the setting with its folder name changed to the UTF8 one, Base is Service up to
    // its last slash, and MirrorBase is Base with the first label of the host replaced. The
    // loopback row already has the UTF8 folder and must not get the suffix twice.
    const struct {
        const char* Setting;
        const char* Service;
        const char* Base;
        const char* Mirror;
    } cases[] = {
        {"http://update.korvane.example/OnLineUpgrade/Service/UpgradeManageSvr.assx",
         "http://update.korvane.example/OnLineUpgradeUTF8/Service/UpgradeManageSvr.assx",
         "http://update.korvane.example/OnLineUpgradeUTF8/Service/",
         "http://mirror.korvane.example/OnLineUpgradeUTF8/Service/"},
        // Without regard to case; only the first occurrence.
        {"HTTP://UPDATE.k.example/onlineupgrade/OnLineUpgrade/x.assx",
         "HTTP://UPDATE.k.example/OnLineUpgradeUTF8/OnLineUpgrade/x.assx",
         "HTTP://UPDATE.k.example/OnLineUpgradeUTF8/OnLineUpgrade/", "HTTP://mirror.k.example/OnLineUpgradeUTF8/OnLineUpgrade/"},
        // Loopback: the mirror is the base itself.
        {"http://127.0.0.1:18650/OnLineUpgradeUTF8/Service/UpgradeManageSvr.assx",
         "http://127.0.0.1:18650/OnLineUpgradeUTF8/Service/UpgradeManageSvr.assx",
         "http://127.0.0.1:18650/OnLineUpgradeUTF8/Service/", "http://127.0.0.1:18650/OnLineUpgradeUTF8/Service/"},
        // No "/" beyond the ninth character: the whole address.
        {"http://ab", "http://ab", "http://ab", "http://ab"},
    };
    for (const auto& c : cases) {
        const TUpgradeServiceUrls u = UpgradeServiceUrl(QString::fromLatin1(c.Setting));
        EXPECT_EQ(u.Service, QString::fromLatin1(c.Service)) << c.Setting;
        EXPECT_EQ(u.Base, QString::fromLatin1(c.Base)) << c.Setting;
        EXPECT_EQ(u.MirrorBase, QString::fromLatin1(c.Mirror)) << c.Setting;
    }
    // The default is still in the form of a setting, with the folder name not yet rewritten.
    EXPECT_EQ(DefaultOnLineUpgradeUrl(), QStringLiteral("http://127.0.0.1:18650/OnLineUpgrade/Service/UpgradeManageSvr.assx"));
}

TEST(OnlineUpgrade, IntervalAndDelayAreClamped)
{
    // 1800000 is the upper limit, and a negative value ends there too. Zero is kept as it is and
    // not raised to a minimum.
    EXPECT_EQ(ClampUpgradeInterval(3600000), 1800000u);
    EXPECT_EQ(ClampUpgradeInterval(-1), 1800000u);
    EXPECT_EQ(ClampUpgradeInterval(0), 0u);
    EXPECT_EQ(ClampUpgradeInterval(60000), 60000u);
    // The three results fit one step per 50 plus one, held between 5 and 101: 1000 gives 21, while
    // 100 would give 3 and 10000 would give 201.
    EXPECT_EQ(UpdateDelaySteps(100), 5);
    EXPECT_EQ(UpdateDelaySteps(10000), 101);
    EXPECT_EQ(UpdateDelaySteps(1000), 21);

    // The same limits seen through the stored setting; an empty value gives the upper limit, not
    // zero.
    const struct {
        const char* Setting;
        uint32_t Interval;
    } cases[] = {{"3600000", 1800000u}, {"0", 0u}, {"-5", 1800000u}, {"", 1800000u}};
    for (const auto& c : cases) {
        // Written before the thread object is made, so each round's object meets its own setting.
        RegSysIni().WriteString(QStringLiteral("System"), QStringLiteral("CheckUpgradeTimer"), QString::fromLatin1(c.Setting));
        TOnlineUpGradeThread t;
        EXPECT_EQ(t.Interval(), c.Interval) << c.Setting;
        EXPECT_EQ(t.UpFormHandle(), 0u);
    }
}

TEST(UpgradeSignature, SignedListVerifiesAndEveryFieldCounts)
{
    const QByteArray key = seed('k');
    const QByteArray pub = Ed25519PublicOf(key);
    // Builds an equal list on every call, so a signature made for one fits another until a field
    // is changed.
    auto make = [] {
        auto l = std::make_unique<TUpgradeFileList>();
        l->Add(rec(QStringLiteral("a.bin"), QStringLiteral("1.0"), 3, QStringLiteral("AB"), QStringLiteral("F\\1\\a.bin"),
                   QStringLiteral("造价")));
        l->Items(0)->SoftVersion = QStringLiteral("0.9");
        l->Expires = 1893456000;
        return l;
    };
    auto list = make();
    // The signed text is normalised: the hash AB appears in lower case and the backslashes of the
    // path as slashes. A header and an expiry line come first, then one tab-separated line per
    // entry, with the asked version last.
    EXPECT_EQ(UpgradeSignedText(*list), QByteArray("KorvaneUpgradeList 2\nExpires\t1893456000\na.bin\t1.0\t3\tab\tF/1/a.bin\t") +
                                            QStringLiteral("造价").toUtf8() + "\t0.9\n");
    list->Signature = QString::fromLatin1(Ed25519Sign(key, UpgradeSignedText(*list)).toBase64());
    QString why;
    EXPECT_TRUE(VerifyUpgradeList(*list, pub, why)) << why.toStdString();

    // One change for each field of an entry's signed line. A field added to that line needs its
    // own change here, or nothing shows that it is protected.
    const std::function<void(TUpgradeFileRec&)> changes[] = {
        [](TUpgradeFileRec& r) { r.FileName = QStringLiteral("b.bin"); },
        [](TUpgradeFileRec& r) { r.FileVersion = QStringLiteral("1.1"); },
        [](TUpgradeFileRec& r) { r.FileSize = 4; },
        [](TUpgradeFileRec& r) { r.FileHash = QStringLiteral("AC"); },
        [](TUpgradeFileRec& r) { r.RelativePath = QStringLiteral("F/2/a.bin"); },
        [](TUpgradeFileRec& r) { r.SoftClassify = QStringLiteral("x"); },
        [](TUpgradeFileRec& r) { r.SoftVersion = QStringLiteral("0.8"); },
    };
    for (const auto& change : changes) {
        auto other = make();
        // The signature belongs to the unchanged list, so the single change below is the only
        // reason for verification to fail.
        other->Signature = list->Signature;
        change(*other->Items(0));
        EXPECT_FALSE(VerifyUpgradeList(*other, pub, why));
        EXPECT_EQ(why, QStringLiteral("升级列表签名无效"));
    }
    // An added entry, another key, no signature, no key.
    auto longer = make();
    longer->Signature = list->Signature;
    // The signed entry is untouched; the extra one alone must break the signature.
    longer->Add(rec(QStringLiteral("c"), QString(), 1, QStringLiteral("00"), QStringLiteral("c"), QString()));
    EXPECT_FALSE(VerifyUpgradeList(*longer, pub, why));
    EXPECT_FALSE(VerifyUpgradeList(*list, Ed25519PublicOf(seed('o')), why));
    auto unsigned_ = make();
    EXPECT_FALSE(VerifyUpgradeList(*unsigned_, pub, why));
    EXPECT_EQ(why, QStringLiteral("升级列表没有签名"));
    // The list itself is correctly signed here, so the message has to name the absent key and not
    // the signature.
    EXPECT_FALSE(VerifyUpgradeList(*list, QByteArray(), why));
    EXPECT_EQ(why, QStringLiteral("未配置升级签名公钥"));

    auto later = make();
    later->Signature = list->Signature;
    // One second more is enough, so an old list cannot be given a longer life while keeping its
    // signature.
    later->Expires += 1;
    EXPECT_FALSE(VerifyUpgradeList(*later, pub, why));

    // A field with a line break cannot be signed unambiguously.
    auto broken = make();
    // Entries are separated by line breaks, so a name containing one could read as two lines; the
    // text comes back empty instead.
    broken->Items(0)->FileName = QStringLiteral("a\nb");
    EXPECT_TRUE(UpgradeSignedText(*broken).isEmpty());

    EXPECT_EQ(DecodeUpgradePublicKey(QString::fromLatin1(pub.toBase64())), pub);
    // Eight base64 characters with one padding sign give five bytes, not the 32 of a key, so the
    // result is empty just as for text that is not base64.
    EXPECT_TRUE(DecodeUpgradePublicKey(QStringLiteral("c2hvcnQ=")).isEmpty());
    EXPECT_TRUE(DecodeUpgradePublicKey(QStringLiteral("not base64!")).isEmpty());
}

TEST(UpgradeSignature, OnlyACurrentListForTheInstalledVersionsCounts)
{
    // A fixed time passed in as an argument, so the result does not depend on the clock of the
    // machine.
    const int64_t now = 1800000000;
    // Stands in for the lookup of installed modules: only this classification at version 1.0
    // counts as installed.
    auto installed = [](const QString& classify, const QString& version) {
        return classify == QStringLiteral("造价") && version == QStringLiteral("1.0");
    };
    // Each failing row departs from the first in one value. An expiry equal to now is already too
    // late, and the offered version must be higher than the installed one. The last row has a
    // wrong asked version and a lower offer, yet passes because its size is 0.
    struct Case {
        const char* what;
        int64_t expires;
        const char* asked;
        const char* offered;
        int64_t size;
        bool current;
    } cases[] = {
        {"fits", now + 60, "1.0", "1.1", 3, true},
        {"expired", now, "1.0", "1.1", 3, false},
        {"never signed an expiry", 0, "1.0", "1.1", 3, false},
        {"asked about another version", now + 60, "0.9", "1.1", 3, false},
        {"the installed version again", now + 60, "1.0", "1.0", 3, false},
        {"a downgrade", now + 60, "1.0", "0.8", 3, false},
        {"empty entries are never fetched", now + 60, "0.9", "0.8", 0, true},
    };
    for (const Case& c : cases) {
        TUpgradeFileList list;
        list.Add(rec(QStringLiteral("a.bin"), QString::fromLatin1(c.offered), c.size, QStringLiteral("ab"),
                     QStringLiteral("F/1/a.bin"), QStringLiteral("造价")));
        list.Items(0)->SoftVersion = QString::fromLatin1(c.asked);
        list.Expires = c.expires;
        QString why;
        EXPECT_EQ(UpgradeListCurrent(list, now, installed, why), c.current) << c.what;
        // The reason must be filled exactly when the list is rejected and stay empty when it is
        // accepted.
        EXPECT_EQ(why.isEmpty(), c.current) << c.what;
    }
}

TEST(OnlineUpgrade, ModuleListFromRegistryAndLibraryInis)
{
    const QString root = TestEnv::Root();
    // Creates the folder below the test root and writes the pairs into the System section; file
    // must start with a slash because it is appended directly to the root.
    auto ini = [&](const QString& file, std::initializer_list<std::pair<const char*, const char*>> values) {
        QDir().mkpath(root + file.left(file.lastIndexOf(QLatin1Char('/'))));
        TIniFile f(root + file);
        for (const auto& [k, v] : values)
            f.WriteString(QStringLiteral("System"), QString::fromUtf8(k), QString::fromUtf8(v));
    };
    ini(QStringLiteral("/dek1/Dek.ini"), {{"DEKLB", "定额"}, {"Ver", "3.1.0.0"}});
    // Has no Ver, which is why the expected row for this library shows 1.0.0.0.
    ini(QStringLiteral("/dek2/Dek.ini"), {{"DEKLB", "X"}});
    // A registered library whose folder holds no ini file; it must add no row to the result.
    QDir().mkpath(root + QStringLiteral("/empty"));
    ini(QStringLiteral("/qd/Qdk.ini"), {{"QDKLB", "清单"}, {"Ver", "2.0"}});
    ini(QStringLiteral("/jgk/Jgk.ini"), {{"JGKLB", "结构"}, {"JGKMC", "钢筋"}, {"Ver", "5.0"}});
    TRegSysIni& reg = RegSysIni();
    reg.WriteString(QStringLiteral("Installed Library\\LibA"), QStringLiteral("path"), root + QStringLiteral("/dek1/"));
    // This path has no slash at its end, unlike the others, and its ini file must still be found.
    reg.WriteString(QStringLiteral("Installed Library\\LibB"), QStringLiteral("path"), root + QStringLiteral("/dek2"));
    reg.WriteString(QStringLiteral("Installed Library\\NoIni"), QStringLiteral("path"), root + QStringLiteral("/empty/"));
    reg.WriteString(QStringLiteral("Installed Library QD\\QdA"), QStringLiteral("path"), root + QStringLiteral("/qd/"));
    // This library comes from a single folder setting in System, not from an installed-library
    // key, so its name is read from JGKMC in its ini file.
    reg.WriteString(QStringLiteral("System"), QStringLiteral("CljgkDir"), root + QStringLiteral("/jgk/"));

    TOnlineUpGradeThread t;
    auto paras = t.BuildModuleParas();
    QStringList got;
    for (int i = 0; i < paras->Count(); ++i) {
        const TUpgradeFilePara* p = paras->Items(i);
        // The builder leaves these four fields blank, so they are checked here and kept out of the
        // joined text.
        EXPECT_TRUE(p->UserName.isEmpty() && p->FileName.isEmpty() && p->UserIp.isEmpty() && p->UserKey.isEmpty());
        got << QStringList{p->RelativePath, p->SoftClassify, p->SoftName, p->SoftVersion}.join(QLatin1Char('|'));
    }
    // The first row is the program itself, without path or classification. Its versions depend on
    // the running binary, so they are computed with the same calls. The other rows take the
    // registry key as the name, and the QD library is listed under Dek as well.
    const QStringList expected = {
        QStringLiteral("||%1|%2")
            .arg(GetFileVersionStr(QString()),
                 SysIni().ReadString(QStringLiteral("System"), QStringLiteral("Ver"), GetFileVersionStr(QString()))),
        QStringLiteral("Dek|定额|LibA|3.1.0.0"),
        QStringLiteral("Dek|X|LibB|1.0.0.0"),
        QStringLiteral("Dek|清单|QdA|2.0"),
        QStringLiteral("Jgk|结构|钢筋|5.0"),
    };
    // Comparing the whole list also fixes the order of the rows and catches an extra one.
    EXPECT_EQ(got, expected);
}
