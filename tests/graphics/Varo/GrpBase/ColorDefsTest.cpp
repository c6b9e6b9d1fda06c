/*
 * Checks the colour scheme record and its manager: editing of the named colours, the binary and
 * XML forms, and what is left when the file is absent or damaged. Whole records are compared by
 * their saved bytes, which covers fields that have no expectation of their own. Tests that need
 * the global managers set them up with InitGrpBase and hold a GrpBaseGuard, so that nothing global
 * outlives the test.
 */
#include "ColorDefs.h"

#include "Classes.h"
#include "GrpBaseTestUtils.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

QByteArray Save(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

std::vector<int32_t> Colors(const TColorDefs& d)
{
    return std::vector<int32_t>(d.ColorList().begin(), d.ColorList().end());
}

// Returns the path with a closing slash. An existing folder is accepted as it is; files already in
// it are not removed.
QString EmptySysFolder(const QString& name)
{
    const QString dir = TestEnv::Root() + QStringLiteral("/") + name + QStringLiteral("/");
    QDir().mkpath(dir);
    return dir;
}

// Being a destructor, the cleanup also runs when an ASSERT leaves the test early.
struct GrpBaseGuard {
    ~GrpBaseGuard() { DoneGrpBase(); }
};

TEST(ColorDefs, WithoutFileTheDefaultsApply)
{
    GrpBaseGuard g;
    InitGrpBase(EmptySysFolder(QStringLiteral("nofile")));
    ASSERT_NE(LineTypeManager, nullptr);
    EXPECT_EQ(LineTypeManager->Count(), 0);
    EXPECT_EQ(ColorManager->Count(), 0);
    EXPECT_EQ(DefTrackColor(), 16777215);
    EXPECT_EQ(DefBackGroundColor(), 0);
    EXPECT_EQ(DefSelectedColor(), 8421504);
    // The manager was empty until a default colour was asked for; that request put the entry in.
    // The check for 0 therefore has to stay ahead of the DefXxx calls.
    EXPECT_EQ(ColorManager->Count(), 1);
    EXPECT_EQ(ColorManager->ItemAs<TColorDefs>(0)->GrpPara, 0xDE60F9);
}

TEST(ColorDefs, AddAndDeleteNamedColours)
{
    TColorDefs d;
    // An index past the end grows the list: places 0 to 2 are filled with colour 0 and empty
    // names.
    d.AddColorDef(QStringLiteral("A"), 3, 255);
    EXPECT_EQ(Colors(d), (std::vector<int32_t>{0, 0, 0, 255}));
    EXPECT_EQ(d.Names(), (QStringList{"", "", "", "A"}));
    // For an index that already exists just the name is taken; the colour stays 0 and the 100 is
    // dropped.
    d.AddColorDef(QStringLiteral("B"), 1, 100);
    EXPECT_EQ(Colors(d), (std::vector<int32_t>{0, 0, 0, 255}));
    EXPECT_EQ(d.Names(), (QStringList{"", "B", "", "A"}));

    // An index too far out, an empty name and a negative index are ignored without touching either
    // list.
    d.AddColorDef(QStringLiteral("C"), 100, 5);
    d.AddColorDef(QString(), 5, 5);
    d.AddColorDef(QStringLiteral("D"), -1, 5);
    EXPECT_EQ(d.ColorCount(), 4);
    EXPECT_EQ(d.Names().size(), 4);

    // Names are matched without regard to case.
    d.SetColorByName(QStringLiteral("b"), 77);
    EXPECT_EQ(d.GetColors(1), 77);
    // Blanking keeps the indexes of the later colours valid; A must still be number 3.
    d.DelColorDef(QStringLiteral("b"));  // inner: blanked
    EXPECT_EQ(Colors(d), (std::vector<int32_t>{0, 0, 0, 255}));
    EXPECT_EQ(d.Names(), (QStringList{"", "", "", "A"}));
    // One entry goes, and the blank ones before it stay.
    d.DelColorDef(QStringLiteral("a"));  // last: removed
    EXPECT_EQ(Colors(d), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(d.Names(), (QStringList{"", "", ""}));
    d.DelColorDef(QStringLiteral("nobody"));
    EXPECT_EQ(d.ColorCount(), 3);

    // Reading outside the list gives 0, and writing there neither fails nor grows the list.
    EXPECT_EQ(d.GetColors(-1), 0);
    EXPECT_EQ(d.GetColors(3), 0);
    d.SetColors(3, 9);
    d.SetColors(-1, 9);
    EXPECT_EQ(Colors(d), (std::vector<int32_t>{0, 0, 0}));
}

TEST(ColorDefs, RecordWithNamesIsByteExact)
{
    TColorDefs d;
    d.AddColorDef(QStringLiteral("红"), 1, 255);
    const QByteArray b = Save(d);
    // The literal pins the stored layout: a field added, moved or resized breaks this comparison,
    // and existing files would no longer load.
    EXPECT_EQ(b.toHex().toStdString(), std::string("e80300000000000000000000" "0000"
                                    "00000000" "ff000000" "80808000" "ffffff00" "ffffff00"
                                    "0000ff00" "ffffff00" "00000000" "f960de00" "ffffff00"
                                    "02000000" "00000000" "ff000000"
                                    "02000000" "0000" "0200baec00"));  // the string coding ends a non-empty string with a 0
    TColorDefs r;
    TMemoryStream ms;
    ms.WriteBuffer(b.constData(), b.size());
    // Writing leaves the position at the end, so it has to go back before the load.
    ms.SetPosition(0);
    r.LoadFromStream(ms);
    EXPECT_EQ(r.Names(), (QStringList{"", "红"}));
    EXPECT_EQ(Save(r), b);

    TColorDefs c;
    c.AssignFrom(&r);
    EXPECT_EQ(Save(c), b);
}

TEST(ColorDefs, XmlLeavesOutZeroColours)
{
    TColorDefs d;
    d.BackGrid = 0;
    d.AddColorDef(QStringLiteral("红"), 0, 0x123456);
    const QString xml = d.GetXMLText();
    EXPECT_FALSE(xml.contains(QStringLiteral("<BackGrid"))) << xml.toStdString();
    EXPECT_FALSE(xml.contains(QStringLiteral("<BackGround"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<Selected>8421504</Selected>"))) << xml.toStdString();
    // The list is written as its length followed by the values in decimal: 0x123456 is 1193046. An
    // empty list is therefore a plain 0, as checked at the end.
    EXPECT_TRUE(xml.contains(QStringLiteral("<Colors>1,1193046</Colors>"))) << xml.toStdString();
    TColorDefs r;
    r.SetXMLText(xml);
    EXPECT_EQ(r.BackGrid, 0);  // a missing element is 0, not the default
    EXPECT_EQ(r.Selected, 8421504);
    EXPECT_EQ(r.GetColors(0), 0x123456);
    EXPECT_EQ(r.Names(), QStringList{"红"});

    TColorDefs e;
    EXPECT_TRUE(e.GetXMLText().contains(QStringLiteral("<Colors>0</Colors>")));
}

TEST(ColorDefs, ShippedSchemeRewritesByteForByte)
{
    const QString fn = QStringLiteral(KORVANE_GRPBASE_SYS "DefaultColor.def");
    const QByteArray bytes = GrpBaseTest::ReadFile(fn);
    ASSERT_FALSE(bytes.isEmpty());
    TColorManager m;
    m.LoadFromFile(fn);
    ASSERT_EQ(m.Count(), 1);
    const TColorDefs* d = m.ItemAs<TColorDefs>(0);
    EXPECT_EQ(d->Track, 0xFFFFFF);
    EXPECT_EQ(d->BackGrid, 0x0000FF);
    EXPECT_EQ(d->Names(), (QStringList{"墙线", "轴线", "管线", "标注"}));
    // Loading and saving again must lose nothing, down to the last byte.
    EXPECT_EQ(Save(m), bytes);

    GrpBaseGuard g;
    InitGrpBase(QStringLiteral(KORVANE_GRPBASE_SYS));
    EXPECT_EQ(ColorManager->Count(), 1);
    EXPECT_EQ(LineTypeManager->Count(), 5);
    EXPECT_EQ(ColorManager->GetDefaultDef()->GetColors(2), 0x00FF00);
}

TEST(ColorDefs, DamagedFileGivesTheDefaults)
{
    const QByteArray good = GrpBaseTest::ReadFile(QStringLiteral(KORVANE_GRPBASE_SYS "DefaultColor.def"));
    ASSERT_GT(good.size(), 40);
    GrpBaseGuard g;
    const QString dir = EmptySysFolder(QStringLiteral("damaged"));
    // InitGrpBase runs again here without DoneGrpBase in between. The round before left one entry
    // in the manager, so the count of 0 also shows that a repeated call starts afresh.
    auto check = [&](const QByteArray& bytes, const char* what) {
        SCOPED_TRACE(what);
        GrpBaseTest::WriteFile(QStringLiteral("damaged/DefaultColor.def"), bytes);
        InitGrpBase(dir);
        EXPECT_EQ(ColorManager->Count(), 0);
        EXPECT_EQ(DefTrackColor(), 16777215);
        EXPECT_EQ(DefBackGroundColor(), 0);
        EXPECT_EQ(ColorManager->Count(), 1);
    };
    // Covers each cut from the empty file up to one byte short of the full one.
    for (int n = 0; n < good.size(); ++n)
        check(good.left(n), "truncated");
    // Huge counts: the list's item count, the colour list's length, the names' count.
    const int items = 14 + 4, colours = 14 + 4 + 4 + 14 + 40;
    // Four bytes are replaced in place, so the file keeps its size while the count reads
    // 2147483647. The load has to give up instead of reserving room for that many items.
    for (int at : {items, colours}) {
        QByteArray bad = good;
        bad.replace(at, 4, QByteArray::fromHex("ffffff7f"));
        check(bad, "huge count");
    }
    // The same field now reads -1, which a check against an upper limit alone would let through.
    QByteArray neg = good;
    neg.replace(colours, 4, QByteArray::fromHex("ffffffff"));
    check(neg, "negative count");
}

} // namespace
