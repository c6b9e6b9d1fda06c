// Cable trays, risers, ducts, end caps and vertical ducts: size texts, their
// setters, stored forms by hand, bodies by their meshes and plan drawing.
#include "ModelTestUtil.h"

#include "CADBlock.h"
#include "CADPolyLine.h"
#include "PacketRoundTrip.h"

using namespace modeltest;

namespace {

// Register() runs before each test. The tests then check the same size text from several sides: as
// parsed text, through the setters and their codes, as stored bytes, as body meshes and as plan
// drawing calls.
class TrayDuct : public ::testing::Test {
protected:
    void SetUp() override { Register(); }
};

}  // namespace

TEST_F(TrayDuct, TraySizeTexts)
{
    // Zeros end a number, so digits typed without a separator still split: 200100 reads as 200 and
    // 100. By the same rule 1050*200 reads as 10 and 50, and the third number is dropped.
    // Full-width digits are not read here, so in the last row just the 100 is left.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("300X100"), QStringLiteral("300*100")}, {QStringLiteral("300×100"), QStringLiteral("300*100")},
        {QStringLiteral("200100"), QStringLiteral("200*100")},  {QStringLiteral("1050*200"), QStringLiteral("10*50")},
        {QStringLiteral("桥架"), QString()},                     {QString(), QString()},
        {QStringLiteral("W300H100"), QStringLiteral("300*100")}, {QStringLiteral("３００*100"), QStringLiteral("100")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TElmBridge::TrnasBzTextGg(in), out) << in.toStdString();
    EXPECT_EQ(TElmBridge::GetWidthByText(QStringLiteral("300X100")), 300);
    EXPECT_EQ(TElmBridge::GetHeightByText(QStringLiteral("300X100")), 100);
    // A text with a single number has a width and no height.
    EXPECT_EQ(TElmBridge::GetHeightByText(QStringLiteral("300")), 0);
    // Unturned, the rectangle is centred in X and rises from its base in Y: 10 - 4/2 = 8 and 20 +
    // 2 = 22. Turned, the sides change places and the first corner is half of each back, at
    // (-1,-2).
    const TPoint2DArray r = TElmBridge::CreateRectPoints(4, 2, false, 10, 20);
    EXPECT_EQ(r[0].X, 8);
    EXPECT_EQ(r[2].Y, 22);
    const TPoint2DArray c = TElmBridge::CreateRectPoints(4, 2, true, 0, 0);
    EXPECT_EQ(c[0].X, -1);
    EXPECT_EQ(c[0].Y, -2);
}

TEST_F(TrayDuct, DuctSizeTexts)
{
    // Two numbers make a rectangle, even when they are equal, and a single number makes a round
    // duct written with D. Text without a usable number gives a bare D, while empty text stays
    // empty. A trailing separator is ignored.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("400×300"), QStringLiteral("400*300")}, {QStringLiteral("400*300"), QStringLiteral("400*300")},
        {QStringLiteral("400×400"), QStringLiteral("400*400")}, {QStringLiteral("1000800"), QStringLiteral("1000*800")},
        {QStringLiteral("400"), QStringLiteral("D400")},        {QStringLiteral("Φ400"), QStringLiteral("D400")},
        {QStringLiteral("25"), QStringLiteral("D25")},          {QStringLiteral("DN100"), QStringLiteral("D")},
        {QStringLiteral("４００"), QStringLiteral("D")},        {QString(), QString()},
        {QStringLiteral("500x500x"), QStringLiteral("500*500")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TElmFg::TrnasBzTextGg(in), out) << in.toStdString();

    struct Dim {
        QString text;
        bool ok;
        double dim;
    };
    // The result tells whether the text is a round size, not whether a number was found: a bare D
    // answers true with 0.
    for (const Dim& d : std::vector<Dim>{{QStringLiteral("D200"), true, 200},
                                         {QStringLiteral("Φ150"), true, 150},
                                         {QStringLiteral("D"), true, 0},
                                         {QStringLiteral("400*300"), false, 0},
                                         {QString(), false, 0}}) {
        // Starting at -1 shows that the output is also written when the answer is false, where it
        // becomes 0.
        double dim = -1;
        EXPECT_EQ(TElmFg::GetDimsByText(d.text, dim), d.ok) << d.text.toStdString();
        EXPECT_EQ(dim, d.dim);
    }
    EXPECT_EQ(TElmFg::GetWidthByText(QStringLiteral("400*300")), 400);
    EXPECT_EQ(TElmFg::GetWidthByText(QStringLiteral("D250")), 250);
    // A round size fills the width alone, so a height of 0 is normal for it.
    EXPECT_EQ(TElmFg::GetHeightByText(QStringLiteral("D250")), 0);
}

TEST_F(TrayDuct, SizeSettersAndHints)
{
    TNotifyLog owner;
    TElmBridge t(0, 0, 1000, 0, 0);
    // The width given is 0, and the line weight comes out as 350 instead.
    EXPECT_EQ(t.LineWeight(), 350);
    t.SetOwner(&owner);
    EXPECT_EQ(t.HintText(), QStringLiteral("?×?"));
    t.SetGg(QStringLiteral("300X100"));
    EXPECT_EQ(t.Width(), 300);
    EXPECT_EQ(t.Height(), 100);
    EXPECT_EQ(t.Gg(), QStringLiteral("300*100"));
    EXPECT_EQ(t.ElmSize(), QStringLiteral("300*100"));
    EXPECT_EQ(t.HintText(), QStringLiteral("300×100"));
    t.SetGg(QStringLiteral("300*100"));  // unchanged
    t.SetGg(QStringLiteral("桥架"));      // nothing to take
    // Three writes leave one code: an equal size and a text without numbers are both dropped
    // before the notice.
    EXPECT_EQ(owner.Codes, std::vector<int>{206});
    // The sign is dropped and the value rounded, and the line weight follows the new width. The
    // size text does not follow yet: it stays 300*100 until SetHeight writes 250*80.
    t.SetWidth(-250.4);
    EXPECT_EQ(t.Width(), 250);
    EXPECT_EQ(t.LineWeight(), 250);
    EXPECT_EQ(t.ElmSize(), QStringLiteral("300*100"));
    t.SetWidth(250);  // unchanged
    t.SetHeight(80);
    EXPECT_EQ(t.ElmSize(), QStringLiteral("250*80"));
    EXPECT_EQ(owner.Codes, (std::vector<int>{206, 206, 206}));
    t.SetBg(QStringLiteral("3.5"));
    EXPECT_EQ(t.StartHi(), 3500);
    EXPECT_EQ(t.EndHi(), 3500);
    // A tray writes both ends even when they are equal, unlike a pipe, which shortens them to one
    // number.
    EXPECT_EQ(t.Bg(), QStringLiteral("3.5,3.5"));
    t.SetBg(QStringLiteral("3，3.2"));
    EXPECT_EQ(t.Bg(), QStringLiteral("3,3.2"));
    t.SetBg(QStringLiteral("3,3.2"));  // the same text: nothing
    EXPECT_EQ(owner.Codes, (std::vector<int>{206, 206, 206, 200, 200}));
    TElmBridge noWidth;
    // Setting the block name puts the size text in place directly, so a zero width can be tried.
    // The hint shows a question mark for the side that has no size.
    noWidth.SetBlockName(QStringLiteral("0*100"));
    EXPECT_EQ(noWidth.HintText(), QStringLiteral("?×100"));
    EXPECT_FALSE(noWidth.IsValidSize());

    TNotifyLog dOwner;
    TElmFg d(0, 0, 1000, 0, 100);
    d.SetOwner(&dOwner);
    d.SetGg(QStringLiteral("400"));
    EXPECT_TRUE(d.IsCircle());
    EXPECT_EQ(d.Gg(), QStringLiteral("D400"));
    EXPECT_EQ(d.Width(), 400);
    EXPECT_EQ(d.BzText(), QStringLiteral("D400"));
    // The stored text uses D, while the hint shown for it uses Φ.
    EXPECT_EQ(d.HintText(), QStringLiteral("Φ400"));
    // Neither the same size nor an empty text changes the duct, so these two calls add no code.
    // The list below holds two sizes (206), the heights (200) and the dash (208).
    d.SetGg(QStringLiteral("D400"));
    d.SetGg(QString());
    d.SetGg(QStringLiteral("400×300"));
    EXPECT_FALSE(d.IsCircle());
    EXPECT_EQ(d.BzText(), QStringLiteral("400*300"));
    d.SetBg(QStringLiteral("3.2，2.8"));
    EXPECT_EQ(d.StartHi(), 3200);
    EXPECT_EQ(d.EndHi(), 2800);
    EXPECT_EQ(d.Bg(), QStringLiteral("3.2,2.8"));
    d.SetNoGcl(true);
    EXPECT_TRUE(d.InnerEntity()->IsDash());
    EXPECT_TRUE(d.NoGcl());
    EXPECT_EQ(dOwner.Codes, (std::vector<int>{206, 206, 200, 208}));
    TElmFg onlyD;
    // The text is read as a round duct without a diameter. Its size is then not valid, the hint
    // has a question mark and the plan colour turns red.
    onlyD.SetGg(QStringLiteral("DN100"));
    EXPECT_EQ(onlyD.Gg(), QStringLiteral("D"));
    EXPECT_EQ(onlyD.Width(), 0);
    EXPECT_FALSE(onlyD.IsValidSize());
    EXPECT_EQ(onlyD.HintText(), QStringLiteral("Φ?"));
    EXPECT_EQ(onlyD.GetColor2D().Color.Color, TByteColor(255, 0, 0, 220).Color);

    // the cap takes a size without a notice; the riser takes the duct rules
    TNotifyLog cOwner;
    TElmFgFt cap;
    cap.SetOwner(&cOwner);
    cap.SetGg(QStringLiteral("Φ200"));
    EXPECT_TRUE(cap.IsCircle());
    // The cap also leaves ElmSize empty, so its size has to be read from elsewhere, such as the
    // block name that is stored with it.
    EXPECT_TRUE(cap.ElmSize().isEmpty());
    EXPECT_TRUE(cOwner.Codes.empty());
    TElmVertFg vf(0, 0, false);
    vf.SetGg(QStringLiteral("Φ500"));
    EXPECT_TRUE(vf.IsCircle());
    EXPECT_EQ(vf.Width(), 500);
    EXPECT_EQ(vf.Gg(), QStringLiteral("D500"));

    TNotifyLog rOwner;
    TElmVertBridge riser(0, 0, false);
    riser.SetOwner(&rOwner);
    riser.SetGg(QStringLiteral("200X100"));
    riser.SetStartHi(1000);
    riser.SetLgGd(2.5);
    EXPECT_EQ(riser.EndHi(), 3500);
    riser.SetConnectPdx(true);
    // SetStartHi adds no code here; the 200 comes from SetLgGd, which puts the end at 1000 + 2500
    // = 3500.
    EXPECT_EQ(rOwner.Codes, (std::vector<int>{206, 200, 221}));
}

TEST_F(TrayDuct, TrayAndRiserRecords)
{
    // trays: the heights come with 1032
    for (int32_t v : {1031, 1032}) {
        Rec r;
        r.entity(v, 0, QStringLiteral("200*100"), 0).segment(0, 0, 10, 0, 200);
        r.str({}).str({}).str({}).str(QStringLiteral("200*100"));
        if (v > 1031)
            r.f64(3000).f64(3100);
        auto before = std::make_unique<TElmBridge>();
        // The height is set to -1 before loading, so a record of version 1031, which has no
        // heights, must leave it as it was.
        before->SetStartHi(-1);
        auto t = loadAs<TElmBridge>(r.b, std::move(before));
        EXPECT_EQ(t->StartHi(), v > 1031 ? 3000 : -1) << v;
    }
    TElmBridge t(0, 0, 1000, 0, 200);
    t.SetGg(QStringLiteral("200*100"));
    t.SetStartHi(3000);
    t.SetEndHi(3100);
    t.SetVect(TVec2(1, 0));  // not stored
    Rec r;
    r.entity(1036, 0, QStringLiteral("200*100"), 0);
    r.u16(16001).entity(1011, 0, QString(), 200).vec2(0, 0).vec2(1000, 0);
    r.element({}, {}, {}, QStringLiteral("200*100"), 0, 0, 0, true).f64(3000).f64(3100);
    // The expected bytes are laid down by hand in the order they are written, and comparing them
    // as hex shows the place of a difference. A change in order or width of a field breaks this
    // even if saving and loading still agree with each other.
    EXPECT_EQ(bytesOf(t).toHex(), r.b.toHex());
    // The direction set above is not part of the record, so after loading it is 0 and has to be
    // worked out or set again.
    EXPECT_EQ(loadAs<TElmBridge>(r.b)->Vect().X, 0);

    // risers: heights above 1031, the connection flag above 1032, the shaft flag above 1033
    struct Case {
        int32_t version;
        bool heights, connect, dj;
    };
    // Each version adds its field at the end, so the reader must ask for the fields in this same
    // order. A version of 1032 stops after the heights, and both flags then read as false.
    for (const Case& c : std::vector<Case>{{1031, false, false, false},
                                           {1032, true, false, false},
                                           {1033, true, true, false},
                                           {1034, true, true, true}}) {
        SCOPED_TRACE(c.version);
        Rec rr;
        rr.entity(c.version, 0, QStringLiteral("200*100"), 0).u16(0);
        rr.str({}).str({}).str({}).str(QStringLiteral("200*100"));
        if (c.heights)
            rr.f64(0).f64(3000);
        if (c.connect)
            rr.u8(1);
        if (c.dj)
            rr.u8(1);
        auto before = std::make_unique<TElmVertBridge>();
        // A value that no record holds, so the row for 1031 can show that the end height was left
        // alone.
        before->SetEndHi(-7);
        auto back = loadAs<TElmVertBridge>(rr.b, std::move(before));
        EXPECT_EQ(back->EndHi(), c.heights ? 3000 : -7);
        EXPECT_EQ(back->ConnectPdx(), c.connect);
        EXPECT_EQ(back->IsDj(), c.dj);
    }
    // The last constructor argument ends up as the final stored byte, the shaft flag; the byte
    // before it is the connection flag.
    TElmVertBridge riser(1000, 2000, true);
    riser.SetEndHi(3000);
    riser.SetConnectPdx(true);
    Rec rr;
    // The inner drawing's bytes are taken from the riser itself, so this comparison checks the
    // fields around them and not the drawing.
    rr.entity(1036, 0, QString(), 0).raw(innerBytes(riser)).element({}, {}, {}, {}, 0, 0, 0, true);
    rr.f64(0).f64(3000).u8(1).u8(1);
    EXPECT_EQ(bytesOf(riser).toHex(), rr.b.toHex());
}

TEST_F(TrayDuct, DuctCapAndVerticalDuctStoreNothingOfTheirOwn)
{
    TElmFg d(0, 0, 1000, 0, 100);
    d.SetGg(QStringLiteral("400"));
    d.SetStartHi(3000);
    d.SetEndHi(3000);
    Rec r;
    // Bit 11 is set in the two round records of this test and clear in the rectangular cap's, and
    // the round shape is known again after loading.
    r.entity(1036, 1 << 11, QStringLiteral("D400"), 0).segment(0, 0, 1000, 0, 100);
    r.element({}, {}, {}, QStringLiteral("D400"), 0, 0, 0, true).f64(3000).f64(3000).vec4(0, 0, 0, 0).vec4(0, 0, 0, 0);
    EXPECT_EQ(bytesOf(d).toHex(), r.b.toHex());
    auto back = loadAs<TElmFg>(r.b);
    EXPECT_TRUE(back->IsCircle());
    // The width comes back from the text D400; the line in the record has a weight of 100.
    EXPECT_EQ(back->Width(), 400);

    TElmFgFt cap(5, 6);
    cap.SetGg(QStringLiteral("400×200"));
    cap.SetHi(2500);
    Rec c;
    c.entity(1036, 0, QStringLiteral("400*200"), 0).raw(innerBytes(cap)).element({}, {}, {}, {}, 0, 0, 0, true);
    // The cap's record ends with its height. The direction is therefore 0 after loading, while
    // OftLen and the inner line come back with 20 and a weight of 50 that the record does not
    // spell out after the height.
    c.i32(0).f64(2500);
    EXPECT_EQ(bytesOf(cap).toHex(), c.b.toHex());
    auto loadedCap = loadAs<TElmFgFt>(c.b);
    EXPECT_EQ(loadedCap->OftLen(), 20);
    EXPECT_EQ(loadedCap->Vect().X, 0);
    ASSERT_TRUE(loadedCap->InnerLine());
    EXPECT_EQ(loadedCap->InnerLine()->LineWeight(), 50);

    TElmVertFg vf(0, 0, false);
    vf.SetGg(QStringLiteral("Φ500"));
    vf.SetEndHi(3000);
    Rec v;
    v.entity(1036, 1 << 11, QStringLiteral("D500"), 0).raw(innerBytes(vf));
    // The vertical duct is laid out like a riser: both heights, then the two flag bytes, here 0.
    v.element({}, {}, {}, QStringLiteral("D500"), 0, 0, 0, true).f64(0).f64(3000).u8(0).u8(0);
    EXPECT_EQ(bytesOf(vf).toHex(), v.b.toHex());
}

TEST_F(TrayDuct, TrayBodies)
{
    {
        // a run standing in one plan point between 3000 and 2000
        TElmBridge t(0, 0, 0, 0, 200);
        t.SetGg(QStringLiteral("200*100"));
        t.SetStartHi(3000);
        t.SetEndHi(2000);
        // Start and end share one plan point, so the run has no direction in plan and is given one
        // here.
        t.SetVect(TVec2(1, 0));
        TModelCanvas c;
        t.Draw3D(c, false);
        ASSERT_EQ(c.Meshes.size(), 1u);
        // The body is lifted by half the tray's height: 2000 + 100/2 = 2050. Its length is the
        // drop of 1000.
        EXPECT_NEAR(c.Meshes[0].Lo.Z, 2050, 1e-6);
        EXPECT_NEAR(c.Meshes[0].Hi.Z - c.Meshes[0].Lo.Z, 1000, 1e-6);
        EXPECT_NEAR(c.Meshes[0].Hi.Y - c.Meshes[0].Lo.Y, 200, 1e-6);
    }
    {
        // no width: red, a 3 x 98 section
        TElmBridge t(0, 0, 1000, 0, 0);
        t.SetBlockName(QStringLiteral("0*100"));
        t.SetStartHi(500);
        t.SetEndHi(500);
        TModelCanvas c;
        t.Draw3D(c, false);
        ASSERT_EQ(c.Meshes.size(), 1u);
        EXPECT_NEAR(c.Meshes[0].Hi.Y - c.Meshes[0].Lo.Y, 3, 1e-6);
        // The section's height is 2 less than the nominal 100.
        EXPECT_NEAR(c.Meshes[0].Hi.Z - c.Meshes[0].Lo.Z, 98, 1e-6);
        EXPECT_NEAR(c.Meshes[0].Lo.Z, 500, 1e-6);
        EXPECT_TRUE(c.Log[0].contains(QStringLiteral("255,0,0,180"))) << c.Log[0].toStdString();
    }
    struct Riser {
        double startHi, endHi, oftSize, lo, hi;
    };
    // Without a cut the body spans both heights, lifted by half of 100, whichever end is higher.
    // The cut is taken at the start: going up it raises the bottom, 0 + 500 + 50 = 550, and going
    // down it lowers the top, 3000 - 500 + 50 = 2550.
    for (const Riser& k : std::vector<Riser>{{0, 3000, 0, 50, 3050},
                                             {3000, 0, 0, 50, 3050},
                                             {0, 3000, 500, 550, 3050},
                                             {3000, 0, 500, 50, 2550}}) {
        TElmVertBridge r(0, 0, false);
        r.SetGg(QStringLiteral("200*100"));
        r.SetVect(TVec2(1, 0));
        r.SetStartHi(k.startHi);
        r.SetEndHi(k.endHi);
        r.SetOftSize(k.oftSize);
        TModelCanvas c;
        r.Draw3D(c, false);
        ASSERT_EQ(c.Meshes.size(), 1u);
        const MeshBox& b = c.Meshes[0];
        EXPECT_NEAR(b.Lo.Z, k.lo, 1e-6) << k.startHi << " " << k.oftSize;
        EXPECT_NEAR(b.Hi.Z, k.hi, 1e-6);
        EXPECT_NEAR(b.Lo.X, -50, 1e-6);
        EXPECT_NEAR(b.Hi.X, 50, 1e-6);
        // Across the direction the width is drawn 2 less than nominal, 200 - 2 = 198; along it the
        // full 100 is used.
        EXPECT_NEAR(b.Hi.Y - b.Lo.Y, 198, 1e-6);
    }
    {
        // a riser cut by more than its rise keeps the negative height it is given
        TElmVertBridge r(0, 0, false);
        r.SetGg(QStringLiteral("200*100"));
        r.SetVect(TVec2(1, 0));
        r.SetEndHi(1000);
        // The start moves to 1500 + 50 = 1550, and the remaining rise is 1000 - 1500 = -500. The
        // body is thus built downwards from 1550 and is 500 high.
        r.SetOftSize(1500);
        TModelCanvas c;
        r.Draw3D(c, false);
        ASSERT_EQ(c.Meshes.size(), 1u);
        EXPECT_NEAR(c.Meshes[0].Hi.Z - c.Meshes[0].Lo.Z, 500, 1e-6);
        EXPECT_NEAR(c.Meshes[0].Hi.Z, 1550, 1e-6);
    }
}

TEST_F(TrayDuct, DuctBodies)
{
    {
        TElmFg d(0, 0, 1000, 0, 100);
        d.SetGg(QStringLiteral("100*3"));
        d.SetStartHi(100);
        d.SetEndHi(100);
        TModelCanvas c;
        d.Draw3D(c, false);
        ASSERT_EQ(c.Meshes.size(), 1u);
        // A height of 3 is drawn as 5, while the width stays as given.
        EXPECT_NEAR(c.Meshes[0].Hi.Z - c.Meshes[0].Lo.Z, 5, 1e-6);
        EXPECT_NEAR(c.Meshes[0].Hi.Y - c.Meshes[0].Lo.Y, 100, 1e-6);
    }
    {
        TElmFg d(0, 0, 1000, 0, 10);
        d.SetGg(QStringLiteral("D10"));
        TModelCanvas c;
        d.Draw3D(c, false);
        ASSERT_EQ(c.Meshes.size(), 1u);
        // The diameter of 10 would reach 5 from the axis, but a duct this small is drawn with a
        // reach of 10.
        EXPECT_NEAR(across(c.Meshes[0], TVec3(0, 0, 10), 0), 10, 1e-6);  // the axis 10 above
    }
    {
        // caps: D200 reaches 120 round an axis 120 up; 400 x 200 gives 420 x 210
        TElmFgFt cap;
        cap.SetPosition(TVec2(0, 0));
        cap.SetGg(QStringLiteral("D200"));
        cap.SetVect(TVec2(1, 0));
        cap.SetHi(1000);
        TModelCanvas c;
        cap.Draw3D(c, false);
        ASSERT_EQ(c.Meshes.size(), 1u);
        // The reach is the radius plus 20, 100 + 20 = 120, and the axis lies that much above the
        // cap's height, at 1120.
        EXPECT_NEAR(across(c.Meshes[0], TVec3(0, 0, 1120), 0), 120, 1e-6);
        EXPECT_NEAR(c.Meshes[0].Hi.X, 50, 1e-6);
        EXPECT_TRUE(c.Log.last().contains(QStringLiteral("0,128,0,255")));
        // The same cap changes from round to rectangular, so the round mark must not linger. A
        // second canvas keeps the first mesh out of the count. The rectangle grows by 20 in width
        // and 10 in height and stands on the cap's height.
        cap.SetGg(QStringLiteral("400×200"));
        TModelCanvas r;
        cap.Draw3D(r, false);
        ASSERT_EQ(r.Meshes.size(), 1u);
        EXPECT_NEAR(r.Meshes[0].Hi.Y - r.Meshes[0].Lo.Y, 420, 1e-6);
        EXPECT_NEAR(r.Meshes[0].Hi.Z - r.Meshes[0].Lo.Z, 210, 1e-6);
        EXPECT_NEAR(r.Meshes[0].Lo.Z, 1000, 1e-6);
    }
    {
        TElmVertFg vf(100, 100, false);
        vf.SetGg(QStringLiteral("Φ500"));
        vf.SetStartHi(0);
        vf.SetEndHi(3000);
        TModelCanvas c;
        vf.Draw3D(c, false);
        ASSERT_EQ(c.Meshes.size(), 1u);
        EXPECT_NEAR(across(c.Meshes[0], TVec3(100, 100, 0), 2), 250, 1e-6);
        // The top ends exactly at the end height. The half-height lift of the tray risers does not
        // apply to this round body.
        EXPECT_NEAR(c.Meshes[0].Hi.Z, 3000, 1e-6);
        TModelCanvas p;
        vf.Draw2D(p);
        ASSERT_EQ(p.Log.size(), 1);
        // The plan symbol has a radius of 200, although the body of this duct reaches 250. The
        // draw id is filled in from the element, so the test does not rely on its value.
        EXPECT_TRUE(p.Log[0].startsWith(QStringLiteral("DrawCircle %1 (100,100) r=200 ").arg(vf.DrawID())));
        EXPECT_TRUE(p.Log[0].endsWith(QStringLiteral(",80 dash=0 filled=1")));
    }
}

// Bodies without length or height make no mesh and raise nothing.
TEST_F(TrayDuct, DegenerateBodiesMakeNoMesh)
{
    // The cases are kept as functions so that building the element and drawing it both run inside
    // the check for exceptions.
    std::vector<std::pair<const char*, std::function<void(TModelCanvas&)>>> cases;
    // The cap has a position and a size but no direction, which is the state a loaded cap is in,
    // since the direction is not stored.
    cases.emplace_back("loaded cap", [](TModelCanvas& c) {
        TElmFgFt cap;
        cap.SetPosition(TVec2(0, 0));
        cap.SetGg(QStringLiteral("D200"));
        cap.Draw3D(c, false);
    });
    cases.emplace_back("riser without direction", [](TModelCanvas& c) {
        TElmVertBridge r(0, 0, false);
        r.SetGg(QStringLiteral("200*100"));
        r.SetEndHi(3000);
        r.Draw3D(c, false);
    });
    // Here the direction is there, but both heights are still equal, so nothing is left to
    // extrude.
    cases.emplace_back("riser without rise", [](TModelCanvas& c) {
        TElmVertBridge r(0, 0, false);
        r.SetGg(QStringLiteral("200*100"));
        r.SetVect(TVec2(1, 0));
        r.Draw3D(c, false);
    });
    cases.emplace_back("vertical duct without rise", [](TModelCanvas& c) {
        TElmVertFg r(0, 0, false);
        r.SetGg(QStringLiteral("200*100"));
        r.SetVect(TVec2(1, 0));
        r.Draw3D(c, false);
    });
    // Both the plan length and the difference in height are zero. With either of them the tray
    // would have a body, as the standing run in TrayBodies shows.
    cases.emplace_back("tray of no length", [](TModelCanvas& c) {
        TElmBridge t(0, 0, 0, 0, 100);
        t.SetGg(QStringLiteral("100*100"));
        t.Draw3D(c, false);
    });
    for (auto& [name, draw] : cases) {
        TModelCanvas c;
        EXPECT_NO_THROW(draw(c)) << name;
        EXPECT_EQ(c.Count(QStringLiteral("DrawMesh")), 0) << name;
    }
}

TEST_F(TrayDuct, PlanDrawing)
{
    {
        TElmBridge t(0, 0, 1000, 0, 200);
        t.SetGg(QStringLiteral("200*100"));
        t.SetColor(TByteColor(10, 20, 30, 255));
        TModelCanvas c;
        t.Draw2D(c);
        EXPECT_TRUE(c.Log.contains(QStringLiteral("SetLayerDeep 210")));
        EXPECT_TRUE(c.Log.contains(QStringLiteral("SetLayerDeep 1000")));
        // The band is filled in the tray's own colour with the opacity lowered from 255 to 80.
        EXPECT_FALSE(c.Log.filter(QStringLiteral("10,20,30,80")).isEmpty()) << c.Log.join('\n').toStdString();
        EXPECT_TRUE(dynamic_cast<TSegment*>(t.InnerEntity())->IsLineCube());
        // hit on the band's edges and ends, not in its middle
        EXPECT_TRUE(t.InDot(TVec2(500, 100), 0.5));
        EXPECT_TRUE(t.InDot(TVec2(0, 0), 0.5));
        // The tray is 200 wide, so its edges lie at 100 on either side of the axis. The point
        // (500,0) is inside the band, 100 from both edges, and misses; (0,0) lies on the end edge
        // and hits.
        EXPECT_FALSE(t.InDot(TVec2(500, 0), 0.5));
    }
    {
        TElmVertBridge sq(0, 0, false);
        sq.SetColor(TByteColor(10, 20, 30, 255));
        sq.SetConnectPdx(true);
        TModelCanvas c;
        sq.Draw2D(c);
        const int id = sq.DrawID();
        // The square reaches 175 from its centre, and this line runs from corner to corner. It is
        // logged as DrawWLine, so it is not among the four DrawLine entries counted for the sides.
        EXPECT_TRUE(c.Log.contains(
            QStringLiteral("DrawWLine %1 (-175,-175)-(175,175) w=5 255,255,0,255").arg(id)));
        EXPECT_TRUE(c.Log.contains(
            QStringLiteral("DrawPolygon %1 (-175,-175)(175,-175)(175,175)(-175,175) 10,20,30,150 filled=1").arg(id)));
        EXPECT_EQ(c.Count(QStringLiteral("DrawLine")), 4);  // the outline
        TElmVertBridge hex(0, 0, true);
        TModelCanvas h;
        hex.Draw2D(h);
        const QStringList polys = h.Log.filter(QStringLiteral("DrawPolygon"));
        ASSERT_EQ(polys.size(), 1);
        // The check stops after the first corner, as the next corners of a hexagon of this reach
        // do not all fall on whole numbers.
        EXPECT_TRUE(polys[0].startsWith(QStringLiteral("DrawPolygon %1 (300,0)(").arg(hex.DrawID())));
        EXPECT_EQ(h.Count(QStringLiteral("DrawLine")), 6);
        auto* block = dynamic_cast<TBlockReference*>(hex.InnerEntity());
        ASSERT_TRUE(block);
        EXPECT_EQ(block->EntityCount(), 6);
        // The stored outline starts at 250, while the filled polygon drawn for it starts at 300.
        // The two sizes are separate, so changing one does not change the other.
        EXPECT_NEAR(dynamic_cast<TSegment*>(block->GetEntity(0))->startPoint().X, 250, 1e-9);
    }
    {
        TElmFg d(0, 0, 100, 0, 40);
        TModelCanvas c;
        d.Draw2D(c);
        // The layer has to be the first call, before anything is drawn on it. The cap uses 178, so
        // it gets a layer of its own next to the duct's 180.
        EXPECT_EQ(c.Log.first(), QStringLiteral("SetLayerDeep 180"));
        TElmFgFt cap(0, 0);
        TModelCanvas cc;
        cap.Draw2D(cc);
        EXPECT_EQ(cc.Log.first(), QStringLiteral("SetLayerDeep 178"));
        // The cap is hit near its position itself: this point is about 0.71 away, within the
        // tolerance of 1, and the next one is 2 away.
        EXPECT_TRUE(cap.InDot(TVec2(0.5, -0.5), 1));
        EXPECT_FALSE(cap.InDot(TVec2(2, 0), 1));
    }
}

TEST_F(TrayDuct, BreakingRuns)
{
    TElmBridge t(0, 0, 1000, 0, 200);
    t.SetGg(QStringLiteral("200*100"));
    t.SetStartHi(3000);
    TElmBridge* a = nullptr;
    TElmBridge* b = nullptr;
    ASSERT_TRUE(t.BreakByPoint(TVec2(300, 0), a, b, 0.1));
    // Both halves are new elements handed over to the caller, who must delete them. The unique
    // pointers do that even if a later check fails.
    std::unique_ptr<TElmBridge> ha(a), hb(b);
    EXPECT_EQ(a->EndPoint().X, 300);
    EXPECT_EQ(b->StartPoint().X, 300);
    // The second half keeps the size text and the start height of the whole run.
    EXPECT_EQ(b->Gg(), QStringLiteral("200*100"));
    EXPECT_EQ(b->StartHi(), 3000);

    TPolyLine pl;
    pl.AddEntity(new TSegment(TVec2(0, 0), TVec2(100, 0)));
    TElmFg d(&pl, 100);
    // The pointers start with a value that is not null and is not dereferenced. The check after
    // the call then proves that a refused break clears both, so a caller sees no leftover address.
    TElmFg* d1 = reinterpret_cast<TElmFg*>(1);
    TElmFg* d2 = reinterpret_cast<TElmFg*>(1);
    // The run lies on a polyline and not on a single segment, and a break is refused there even
    // though the point is on the line.
    EXPECT_FALSE(d.BreakByPoint(TVec2(50, 0), d1, d2, 0.1));
    EXPECT_FALSE(d1 || d2);
    TCircle circle(TVec2(0, 0), 5);
    EXPECT_THROW(TElmFg(&circle, 10), EAssertionFailed);
    EXPECT_THROW(TElmBridge{&circle}, EAssertionFailed);
    // The cast picks the constructor that takes an inner entity, as a bare null would not say
    // which one is meant. Both a null and a circle raise an assertion.
    EXPECT_THROW(TElmBridge(static_cast<TGrpCell*>(nullptr), 100), EAssertionFailed);
    EXPECT_THROW(TElmFg{static_cast<TGrpCell*>(nullptr)}, EAssertionFailed);
}
