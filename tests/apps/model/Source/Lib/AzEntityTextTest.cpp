// The element texts and their setters: sizes, heights, drop lengths, head
// counts, labels and text widths, with the notifications each write sends;
// pipe colours and the dashing of pipes that are not measured.
#include "ModelTestUtil.h"

#include "CADText.h"
#include "CADLineType.h"

using namespace modeltest;

namespace {

// Register() runs before each test, and the tests then build their elements on the stack. Where
// codes are checked, a TNotifyLog is attached with SetOwner before the writes, so its Codes list
// shows which writes notified and in what order.
class ElementText : public ::testing::Test {
protected:
    void SetUp() override { Register(); }
};

}  // namespace

// Several digit runs in one text compete: in these rows the longest wins, and the first of equals.
// So a12b3 gives 12, and a1b22c33 gives 22 rather than 1 or 33. A run that is no number, such as
// 1.2.3 or a lone point, gives 0.
TEST_F(ElementText, PipeDiameterFromText)
{
    const std::vector<std::pair<QString, double>> cases = {
        {QStringLiteral("DN100"), 100}, {QStringLiteral("De32"), 32}, {QStringLiteral("Φ1.5"), 1.5},
        {QStringLiteral("a12b3"), 12},  {QStringLiteral("x5"), 5},    {QString(), 0},
        {QStringLiteral("abc"), 0},     {QStringLiteral("1.2.3"), 0}, {QStringLiteral("a1b22c33"), 22},
        {QStringLiteral("."), 0},
    };
    for (const auto& [text, dim] : cases)
        EXPECT_EQ(TElmPipeBase::GetPipeDimByText(text), dim) << text.toStdString();
}

TEST_F(ElementText, GjSetsSizeTextsAndNotifies)
{
    struct Case {
        QString in;
        double size;
        QString gj;
    };
    const std::vector<Case> cases = {{QStringLiteral("DN100"), 100, QStringLiteral("100")},
                                     {QStringLiteral("5"), 5, QStringLiteral("5")},
                                     {QString(), 0, QStringLiteral("0")},
                                     {QStringLiteral("DN32.5"), 32.5, QStringLiteral("32.5")}};
    // Each row has its own log and pipe, so the exact list {201} means one notice per write. The
    // empty text notifies too, although the size is 0 before and after it.
    for (const Case& c : cases) {
        TNotifyLog owner;
        TElmPipe p(0, 0, 10, 0);
        p.SetOwner(&owner);
        p.SetGj(c.in);
        // The block name keeps the text as typed, DN100, while ElmSize and Gj carry the bare
        // number, 100.
        EXPECT_EQ(p.BlockName(), c.in);
        EXPECT_EQ(p.Size(), c.size);
        EXPECT_EQ(p.ElmSize(), c.gj);
        EXPECT_EQ(p.Gj(), c.gj);
        EXPECT_EQ(owner.Codes, std::vector<int>{201});
    }
    // This pipe is given no owner, so the write also has to work with nobody to notify.
    TElmVertPipe v(0, 0);
    v.SetGj(QStringLiteral("De40"));
    EXPECT_EQ(v.Size(), 40);
}

TEST_F(ElementText, BgReadsAndWritesHeightsInMetres)
{
    // Heights are typed in metres and held in millimetres, rounded to whole ones: 1.23456 becomes
    // 1235 and reads back as 1.235. A single number sets both ends, and equal ends read back as
    // one number. Full-width digits, points and commas are accepted. A part that is no number
    // counts as 0, so "-0.5,x" gives -500 and 0.
    struct Case {
        QString in;
        double start, end;
        QString out;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("3.2,3.5"), 3200, 3500, QStringLiteral("3.2,3.5")},
        {QStringLiteral("3.2"), 3200, 3200, QStringLiteral("3.2")},
        {QStringLiteral("３．２"), 3200, 3200, QStringLiteral("3.2")},
        {QStringLiteral("３。２，３。５"), 3200, 3500, QStringLiteral("3.2,3.5")},
        {QStringLiteral("高"), 0, 0, QStringLiteral("0")},
        {QStringLiteral("1.23456"), 1235, 1235, QStringLiteral("1.235")},
        {QStringLiteral("-0.5,x"), -500, 0, QStringLiteral("-0.5,0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        TNotifyLog owner;
        TElmPipe p(0, 0, 10, 0);
        p.SetOwner(&owner);
        p.SetBg(c.in);
        EXPECT_DOUBLE_EQ(p.StartHi(), c.start);
        EXPECT_DOUBLE_EQ(p.EndHi(), c.end);
        EXPECT_EQ(p.Bg(), c.out);
        // One SetBg call changes both heights but sends a single 200.
        EXPECT_EQ(owner.Codes, std::vector<int>{200});
    }
}

TEST_F(ElementText, VerticalPipeHeightInMetres)
{
    TNotifyLog owner;
    TElmVertPipe v(0, 0);
    v.SetOwner(&owner);
    v.SetStartHi(1000);
    // The pipe's length is added to its start height: 1000 + 2.5 * 1000 = 3500.
    v.SetLgGd(2.5);
    EXPECT_EQ(v.EndHi(), 3500);
    EXPECT_EQ(v.LgGd(), 2.5);
    // The length is rounded to whole millimetres before it counts: 1000.49 becomes 1000, so the
    // end lies at 2000. The new length replaces the old one and starts again from StartHi.
    v.SetLgGd(1.00049);
    EXPECT_EQ(v.EndHi(), 2000);
    // Three writes leave two codes, because SetStartHi adds none and each SetLgGd sends a 200.
    EXPECT_EQ(owner.Codes, (std::vector<int>{200, 200}));
}

TEST_F(ElementText, ConnectingPipeSizeList)
{
    // The text is split at commas of either width, and each item is read as a size by itself. An
    // unreadable item becomes 0 and keeps its place, so "DN25, x ,1.5" gives 25,0,1.5 and the
    // later sizes do not shift.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("DN25，DN32"), QStringLiteral("25,32")},
        {QStringLiteral("100"), QStringLiteral("100")},
        {QStringLiteral("abc"), QStringLiteral("0")},
        {QString(), QStringLiteral("0")},
        {QStringLiteral("DN25, x ,1.5"), QStringLiteral("25,0,1.5")},
        {QStringLiteral("\"DN 40\",50"), QStringLiteral("40,50")},
        {QStringLiteral("1.2.3,7"), QStringLiteral("0,7")},
    };
    for (const auto& [in, out] : cases) {
        TNotifyLog owner;
        TElmAutoVertPipe a(0, 0);
        a.SetOwner(&owner);
        a.SetGj(in);
        EXPECT_EQ(a.Gj(), out) << in.toStdString();
        // Unlike a horizontal pipe, which keeps the typed text as its block name, this one stores
        // the cleaned list there. Size stays 0, as the list is not reduced to one number.
        EXPECT_EQ(a.BlockName(), out);
        EXPECT_EQ(a.ElmSize(), out);
        EXPECT_EQ(a.Size(), 0);
        EXPECT_EQ(owner.Codes, std::vector<int>{201});
    }
}

TEST_F(ElementText, SprinklerSettersAndTheirNotifications)
{
    TNotifyLog owner;
    TElmSprinkler s;
    s.SetOwner(&owner);
    EXPECT_EQ(s.BS(), 1);
    EXPECT_EQ(s.NodeTyp(), 10);
    EXPECT_EQ(s.Xmmc(), QStringLiteral("自喷喷头"));
    EXPECT_EQ(s.SpkType(), QStringLiteral("单喷头"));
    // Writing the value it already has still sends a 202; this setter does not compare first.
    s.SetBS(1);
    EXPECT_EQ(s.BS(), 1);
    s.SetBS(3);
    EXPECT_EQ(s.BS(), 3);
    // A head count below one falls back to 1, so -2 does not become 2 as a dropped sign would make
    // it.
    s.SetBS(-2);
    EXPECT_EQ(s.BS(), 1);
    s.SetLgcd(-0.5);
    EXPECT_EQ(s.Lgcd(), -0.5);  // a single head may sit above the pipe
    s.SetXLgcd(-0.2);
    EXPECT_EQ(s.XLgcd(), 0.2);
    // This type text is not taken over: the type reads back as the single head, yet the write
    // still sends its 209.
    s.SetSpkType(QStringLiteral("双喷头"));
    EXPECT_EQ(s.SpkType(), QStringLiteral("单喷头"));
    s.SetSpkType(QStringLiteral("上下喷头"));
    EXPECT_TRUE(s.IsSXSpk());
    EXPECT_EQ(s.GetTypeName(), QStringLiteral("上下喷头"));
    // The same -0.5 that a single head kept above now loses its sign, because the type has changed
    // to up-and-down. The type must therefore be set before the drop for this rule to apply.
    s.SetLgcd(-0.5);
    EXPECT_EQ(s.Lgcd(), 0.5);
    // An empty name brings back the default name instead of clearing it.
    s.SetXmmc(QString());
    EXPECT_EQ(s.Xmmc(), QStringLiteral("自喷喷头"));
    // In order: three head counts (202), two drops (203), two types (209), the drop repeated under
    // the new type (203) and the name (207).
    EXPECT_EQ(owner.Codes, (std::vector<int>{202, 202, 202, 203, 203, 209, 209, 203, 207}));

    // The constructor with a position starts from other values than the default one: node type 0
    // instead of 10, and an empty head type instead of the single head. With no head type the type
    // name is the general one.
    TElmSprinkler at(1, 2);
    EXPECT_EQ(at.NodeTyp(), 0);
    EXPECT_TRUE(at.SpkType().isEmpty());
    EXPECT_EQ(at.DefaultSize(), 25);
    EXPECT_EQ(at.GetTypeName(), QStringLiteral("喷头"));
}

TEST_F(ElementText, UpAndDownSprinklerKeepsItsOwnLowerDrop)
{
    TNotifyLog owner;
    TElmSXSprinkler s;
    s.SetOwner(&owner);
    s.SetLgcd(-0.3);
    EXPECT_EQ(s.Lgcd(), 0.3);
    s.SetOwnXLgcd(-0.2);
    EXPECT_EQ(s.XLgcd(), 0.2);
    // The qualified call reads the base class's own lower drop. It is still 0, so the derived
    // class keeps its value in a separate place and the two must not be mixed up.
    EXPECT_EQ(s.TElmSprinkler::XLgcd(), 0);
    EXPECT_EQ(owner.Codes, (std::vector<int>{203, 203}));
    EXPECT_EQ(s.GetTypeName(), QStringLiteral("上下喷头"));
    EXPECT_EQ(s.SpkType(), QStringLiteral("单喷头"));

    // The first two names are answered true although false is passed in. For other names the
    // caller's own answer comes back, which is why 名称 appears with both values.
    struct Case {
        QString name;
        bool hide, answer;
    };
    for (const Case& c : std::vector<Case>{{QStringLiteral("喷头名称"), false, true},
                                           {QStringLiteral("立管高(m)"), false, true},
                                           {QStringLiteral("名称"), false, false},
                                           {QStringLiteral("名称"), true, true}})
        EXPECT_EQ(s.CheckPropHide(c.name, c.hide), c.answer) << c.name.toStdString();
    EXPECT_TRUE(s.CheckPropReadOnly(QStringLiteral("x"), true));
    EXPECT_EQ(s.CheckPropName(QStringLiteral("x")), QStringLiteral("x"));
    // The three answers are joined with "or", so the line passes when all of them are false.
    EXPECT_FALSE(s.CheckAutoDialog() || s.CheckLock() || s.CheckLockPublic());
    // the class answers the interface through its class record
    EXPECT_TRUE(TElmSXSprinkler::StaticClass()->Implements(IAttribChecker::InterfaceInfo()->IID));
    EXPECT_FALSE(TElmSprinkler::StaticClass()->Implements(IAttribChecker::InterfaceInfo()->IID));
}

TEST_F(ElementText, InletLabel)
{
    TNotifyLog owner;
    TElmIndicator m(1000, 2000);
    m.SetOwner(&owner);
    EXPECT_EQ(m.Position().X, 1000);
    // The label stands 320 to the right of the position and 470 above it. Its first width, 562.5,
    // is 3.75 units at the 150 per unit used further down.
    EXPECT_EQ(m.BzText()->InsertPoint().X, 1320);
    EXPECT_EQ(m.BzText()->InsertPoint().Y, 2470);
    EXPECT_EQ(m.BzText()->Width(), 562.5);
    // Setting the system number does not redraw the label by itself, so UpdateBzText has to
    // follow. Neither call shows up among the codes.
    m.SetSysNum(3);
    m.UpdateBzText();
    EXPECT_EQ(m.BzText()->Text(), QStringLiteral("<3>"));
    // The label text is trimmed and put in capitals, and it then takes the place of the bracketed
    // number. This setter and SetMaterial refresh the label themselves.
    m.SetSysBh(QStringLiteral("jl1 "));
    EXPECT_EQ(m.SysBh(), QStringLiteral("JL1"));
    EXPECT_EQ(m.BzText()->Text(), QStringLiteral("JL1"));
    m.SetMaterial(QStringLiteral("PPR"));
    EXPECT_EQ(m.BzText()->Text(), QStringLiteral("JL1,PPR"));
    EXPECT_DOUBLE_EQ(m.BzText()->Width(), TElmIndicator::GetTextLenght(QStringLiteral("JL1,PPR")) * 150);
    m.SetLb(QStringLiteral("类"));
    // The three codes belong to SetSysBh, SetMaterial and SetLb.
    EXPECT_EQ(owner.Codes, (std::vector<int>{207, 207, 207}));
    EXPECT_EQ(m.GetColor3D().Color.Color, TByteColor(TColor(0x4080FF)).Color);

    // The size acts as a diameter: with size 100 and tolerance 1 the reach is 50 + 1 = 51. A point
    // 50 away is therefore hit, and one 52 away is not.
    m.SetSize(100);
    EXPECT_TRUE(m.AtGrp(TVec2(1050, 2000), 1));
    EXPECT_FALSE(m.AtGrp(TVec2(1052, 2000), 1));
}

TEST_F(ElementText, TextWidthEstimate)
{
    struct Case {
        QString text;
        double width;
        int rows;
    };
    // Widths are in units of one wide character such as 水 or V. For several lines the widest one
    // counts, so "ab\nVWV" is 3.0 and not 4.5, and a carriage return adds neither width nor a row.
    // An empty text has no width but still one row.
    const std::vector<Case> cases = {
        {QString(), 0, 1},
        {QStringLiteral("i"), 0.3, 1},
        {QStringLiteral("%"), 0.35, 1},
        {QStringLiteral("1I"), 1.0, 1},
        {QStringLiteral("0>"), 1.3, 1},
        {QStringLiteral("ab"), 1.5, 1},
        {QStringLiteral("VW"), 2.0, 1},
        {QStringLiteral("AB"), 1.5, 1},
        {QStringLiteral("给水"), 2.0, 1},
        {QStringLiteral("ÿ"), 1.0, 1},
        {QStringLiteral("ab\nVWV"), 3.0, 2},
        {QStringLiteral("VWV\r\nab"), 3.0, 2},
    };
    for (const Case& c : cases) {
        // No row expects -1, so a call that left the count unwritten would fail.
        int rows = -1;
        EXPECT_NEAR(TElmIndicator::GetTextLenght(c.text, rows), c.width, 1e-9) << c.text.toStdString();
        EXPECT_EQ(rows, c.rows) << c.text.toStdString();
    }
}

TEST_F(ElementText, TypeNamesAndIds)
{
    struct Case {
        TModelElement* e;
        QString typeName, typeId;
    };
    TElmCountDot d;
    TElmDevice dev;
    TElmPipe p;
    TElmVertPipe v;
    TElmAutoVertPipe a;
    TElmSprinkler s;
    TElmIndicator m;
    TElmSXSprinkler x;
    // The elements are read through TModelElement pointers, so each answer must come from the
    // derived class. The device shares its type name with the count dot; the type id is what tells
    // them apart.
    for (const Case& c : std::vector<Case>{{&d, QStringLiteral("计数点"), QStringLiteral("TElmCountDot")},
                                           {&dev, QStringLiteral("计数点"), QStringLiteral("TElmDevice")},
                                           {&p, QStringLiteral("水平管"), QStringLiteral("TElmPipe")},
                                           {&v, QStringLiteral("立管"), QStringLiteral("TElmVertPipe")},
                                           {&a, QStringLiteral("连接立管"), QStringLiteral("TElmAutoVertPipe")},
                                           {&s, QStringLiteral("喷头"), QStringLiteral("TElmSprinkler")},
                                           {&m, QStringLiteral("入水口"), QStringLiteral("TElmIndicator")},
                                           {&x, QStringLiteral("上下喷头"), QStringLiteral("TElmSXSprinkler")}}) {
        EXPECT_EQ(c.e->GetTypeName(), c.typeName);
        EXPECT_EQ(c.e->LabelName(), c.typeName);
        EXPECT_EQ(c.e->TypeId(), c.typeId);
        EXPECT_EQ(c.e->GetExtraValue(), 0);
        EXPECT_EQ(c.e->PropertyRecord(), c.e);
    }
}

TEST_F(ElementText, PublicPropertiesInTheClassRecords)
{
    // Each list holds what the class itself declares, in order, without what it inherits. That is
    // why Gj and Bg stand under TElmPipeBase and again under TElmPipe. Adding, removing or moving
    // a property changes the comparison below.
    const std::vector<std::pair<const TClassInfo*, QStringList>> cases = {
        {TModelElement::StaticClass(),
         {"SysNum", "SubType", "Group", "Memo", "BaseZ", "Offset", "ElmSize", "NeedOftLen"}},
        {TElmCountDot::StaticClass(), {"Position", "NodeTyp", "Hi"}},
        {TElmPipeBase::StaticClass(),
         {"Tag", "Size", "TagEntity", "StartHi", "EndHi", "Gj", "Bg", "OftSpVect", "OftEpVect"}},
        {TElmPipe::StaticClass(),
         {"IsVert", "DefaultColor", "NoGcl", "StartPoint", "EndPoint", "StartPoint3D", "EndPoint3D", "Gj", "Bg"}},
        {TElmVertPipe::StaticClass(), {"Position", "Gj", "LgGd"}},
        {TElmAutoVertPipe::StaticClass(), {"Position", "Gj"}},
        {TElmSprinkler::StaticClass(), {"Xmmc", "SpkType", "Lgcd", "XLgcd", "BS", "DefaultSize", "OftLgVect"}},
        {TElmSXSprinkler::StaticClass(), {"Xmmc", "Lgcd", "XLgcd"}},
        {TElmIndicator::StaticClass(), {"Position", "Size", "Vect", "BzText", "SysBh", "Lb", "Material"}},
    };
    for (const auto& [cls, names] : cases) {
        QStringList got;
        for (const TPropInfo& p : cls->Properties) {
            got << p.Name;
            EXPECT_FALSE(p.Published) << p.Name.toStdString();
        }
        EXPECT_EQ(got, names) << cls->ClassName.toStdString();
    }

    // the records read and write the live values, the most derived first
    TElmSXSprinkler s;
    TObject* owner = nullptr;
    // XLgcd is declared by both sprinkler classes. The write through this record ends in the
    // derived value, 0.25 with the sign dropped, while the base value stays 0.
    const TPropInfo* x = FindPropertyByPath(&s, QStringLiteral("XLgcd"), owner);
    ASSERT_TRUE(x);
    x->SetValue(&s, TPropValue(-0.25));
    EXPECT_EQ(s.XLgcd(), 0.25);
    EXPECT_EQ(s.TElmSprinkler::XLgcd(), 0);
    TElmPipe p(0, 0, 10, 0);
    // Writing by path goes through the setter, since the text DN80 also changes the size.
    ASSERT_TRUE(SetPropertyByPath(&p, QStringLiteral("Gj"), TPropValue(QStringLiteral("DN80"))));
    EXPECT_EQ(p.Size(), 80);
    ASSERT_TRUE(SetPropertyByPath(&p, QStringLiteral("Offset"), TPropValue(QStringLiteral("10,-5"))));
    EXPECT_EQ(p.Offset().Y, -5);
    const TPropInfo* ep = FindPropertyByPath(&p, QStringLiteral("EndPoint"), owner);
    ASSERT_TRUE(ep);
    // A property without a writer can still be read, here as the text "10,0".
    EXPECT_FALSE(ep->IsWritable());
    EXPECT_EQ(PropAsString(ep->GetValue(&p)), QStringLiteral("10,0"));
}

TEST_F(ElementText, PipeColoursByStatusAndSize)
{
    struct Case {
        bool defaultColor, isVert;
        double size;
        TColor expected;  // 0xFFFFFFFF: the pipe's own colour
    };
    const TColor own = 0xFFFFFFFF;
    // With DefaultColor set, a pipe that has a size shows its own colour whether or not IsVert is
    // set. Without it the colour depends on both IsVert and the size, and the pipe's own colour is
    // not used in these rows.
    const std::vector<Case> cases = {
        {true, false, 0, 0x0000FF},   {true, false, 25, own},       {true, true, 25, own},
        {false, true, 0, 0x0080FF},   {false, true, 25, 0xFFF040},  {false, false, 0, 0x0000FF},
        {false, false, 25, 0xFFC080},
    };
    for (const Case& c : cases) {
        TElmPipe p(0, 0, 10, 0);
        p.SetColor(TByteColor(1, 2, 3, 255));
        p.SetDefaultColor(c.defaultColor);
        p.SetIsVert(c.isVert);
        p.SetSize(c.size);
        const TElmColorRec r = p.GetColor2D();
        EXPECT_EQ(r.Tag, 1000);
        // The marker is compared before any conversion, because it stands for the colour set above
        // and is not a colour to draw.
        const TByteColor want = c.expected == own ? TByteColor(1, 2, 3, 255) : TByteColor(c.expected);
        EXPECT_EQ(r.Color.Color, want.Color) << c.defaultColor << c.isVert << c.size;
        EXPECT_EQ(p.GetColor3D().Color.Color, want.Color);
    }

    TElmVertPipe v(0, 0);
    v.SetColor(TByteColor(1, 2, 3, 255));
    v.SetSize(25);
    EXPECT_EQ(v.GetColor2D().Color.Color, TByteColor(TColor(0x0000FF)).Color);  // no height
    // A rise of 1000 is enough to bring the pipe's own colour back; the size of 25 alone was not.
    v.SetEndHi(1000);
    EXPECT_EQ(v.GetColor2D().Color.Color, TByteColor(1, 2, 3, 255).Color);
    EXPECT_EQ(v.GetColor2D().Tag, 0);
    TElmAutoVertPipe a(0, 0);
    EXPECT_EQ(a.GetColor2D().Color.Color, TByteColor(TColor(0x0000FF)).Color);
    TElmCountDot d(0, 0);
    EXPECT_EQ(TModelElement::StaticClass()->Parent, TDynEntity::StaticClass());
    d.SetColor(TByteColor(9, 8, 7, 255));
    EXPECT_EQ(d.GetColor2D().Color.Color, TByteColor(9, 8, 7, 255).Color);
    // the cross's segments take the colour too
    auto* block = dynamic_cast<TEntityCollectionBase*>(d.InnerEntity());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->GetEntity(3)->Color().Color, TByteColor(9, 8, 7, 255).Color);
}

TEST_F(ElementText, UnmeasuredPipesAreDashed)
{
    TNotifyLog owner;
    TElmPipe p(0, 0, 1000, 0);
    p.SetOwner(&owner);
    p.SetNoGcl(true);
    EXPECT_TRUE(p.NoGcl());
    // The same inner entity is watched through both writes, so the dash is switched on the
    // existing line and not by replacing it.
    TEntity* inner = p.InnerEntity();
    EXPECT_TRUE(inner->IsDash());
    ASSERT_TRUE(inner->LineType());
    // The line had no type of its own, so switching the dash on gave it one of two parts with a
    // total length of 180.
    EXPECT_EQ(inner->LineType()->Count(), 2);
    EXPECT_EQ(inner->LineType()->Length(), 180);
    p.SetNoGcl(false);
    EXPECT_FALSE(inner->IsDash());
    EXPECT_TRUE(inner->LineType());  // the line type stays
    EXPECT_EQ(owner.Codes, (std::vector<int>{208, 208}));

    // an existing line type is kept as it is
    TSegment seg(TVec2(0, 0), TVec2(1, 0));
    auto lt = std::make_unique<TCADLineType>();
    lt->Add(std::make_unique<TLineTypeDown>(10));
    seg.SetLineType(std::move(lt));
    // The dash is switched on, but the length stays 10 rather than 180: a line type is supplied
    // just where there is none.
    EXPECT_TRUE(TElmPipeBase::SetElmPipeDash(&seg, true));
    EXPECT_EQ(seg.LineType()->Length(), 10);
}

TEST_F(ElementText, CountDotCrossAndPosition)
{
    TElmCountDot d(1000, 2000);
    auto* block = dynamic_cast<TEntityCollectionBase*>(d.InnerEntity());
    ASSERT_TRUE(block);
    ASSERT_EQ(block->EntityCount(), 4);
    // Four strokes reach 120 from the centre (1000,2000): two diagonals, the upright and the level
    // one. For example, 1000 - 120 = 880 and 2000 + 120 = 2120.
    const std::vector<std::array<double, 4>> want = {
        {880, 1880, 1120, 2120}, {880, 2120, 1120, 1880}, {1000, 1880, 1000, 2120}, {880, 2000, 1120, 2000}};
    for (int i = 0; i < 4; ++i) {
        auto* s = dynamic_cast<TSegment*>(block->GetEntity(i));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->startPoint().X, want[size_t(i)][0]);
        EXPECT_EQ(s->startPoint().Y, want[size_t(i)][1]);
        EXPECT_EQ(s->EndPoint().X, want[size_t(i)][2]);
        EXPECT_EQ(s->EndPoint().Y, want[size_t(i)][3]);
    }
    EXPECT_EQ(d.Position().X, 1000);
    d.SetPosition(TVec2(0, 0));
    EXPECT_EQ(d.Position().X, 0);
    // Moving the dot does not rewrite its strokes. They keep the coordinates they were built with,
    // so code that reads them directly does not see the move.
    EXPECT_EQ(dynamic_cast<TSegment*>(block->GetEntity(0))->startPoint().X, 880);

    // The three calls append to the same array without clearing it, one point each, so index 2 is
    // the point from GetMidVertex.
    TPoint2DArray pts;
    d.GetVertex(pts);
    d.GetCenter(pts);
    d.GetMidVertex(pts);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[2].X, 0);

    // A dot made without coordinates has no position to give, and asking for it raises an
    // assertion instead of returning zeros.
    TElmCountDot empty;
    EXPECT_THROW(empty.Position(), EAssertionFailed);

    TElmSprinkler s(0, 0);
    // InDot tests the outline at radius 120 and not the inside: the centre misses even with
    // tolerance 1. The AtGrp point lies 0.5 outside that radius, within its tolerance.
    EXPECT_FALSE(s.InDot(TVec2(0, 0), 1));
    EXPECT_TRUE(s.InDot(TVec2(120, 0), 0.001));
    EXPECT_TRUE(s.AtGrp(TVec2(0, -120.5), 1));
}
