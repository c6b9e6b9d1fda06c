// The table groups without their views: stored forms (".SGRP"/".TGRP"
// written by hand), switching the current table with the messages the forms
// hear, delegation, members whose table is gone, macro words and the faults
// around adding and deleting members.
#include "Doc.h"
#include "GroupPages.h"
#include "GroupTabSheet.h"
#include "GroupTree.h"
#include "Prompt.h"
#include "StreamUtils.h"
#include "WindowMessages.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Spaces only group the digits for reading. They are stripped before decoding, so "0400 C3F7"
// gives the four bytes 04 00 C3 F7.
QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Returns a raw pointer, so the caller has to hand the table to a group or document, or hold it in
// a unique_ptr where the add is expected to be refused. Without a label the name serves as both.
TSpyMember* Member(const QString& name, const QString& label = {})
{
    auto* t = new TSpyMember;
    t->TableName = name;
    t->Head.Name = label.isEmpty() ? name : label;
    return t;
}

// A form that records the messages it hears.
struct TFormSpy {
    struct TMsg {
        uint32_t Msg;
        WPARAM W;
        LPARAM L;
    };
    // Declared before Handle on purpose: members are destroyed in reverse order, so the handle
    // whose callback writes here goes first. The callback captures this, so a spy must stay where
    // it was built and not be copied or moved.
    std::vector<TMsg> Got;
    TWindowHandle Handle{[this](uint32_t m, WPARAM w, LPARAM l) {
        Got.push_back({m, w, l});
        return LRESULT(0);
    }};
    // Just the message numbers in order of arrival, so that one comparison checks which messages
    // came, how many and in what order. The parameters are read from Got.
    std::vector<uint32_t> Numbers() const
    {
        std::vector<uint32_t> n;
        for (const TMsg& m : Got)
            n.push_back(m.Msg);
        return n;
    }
};

// The expectation checks only that the word is known to the table. Whether the word succeeded is
// in the returned value, so a refused ADDTABLE passes here and answers False. The check is not
// fatal, and an unknown word leaves the Variant as the call left it.
Variant Call(TDataPageBase& t, const char* word, TVarList args = {})
{
    Variant r;
    EXPECT_TRUE(t.ExpGetFunc(QString::fromLatin1(word), args, r)) << word;
    return r;
}

class TableGroups : public ::testing::Test {
protected:
    // The log is static and outlives a single test, so it is emptied here. Otherwise the exact
    // comparisons of the log would also see the calls of the tests before.
    void SetUp() override
    {
        TSpyMember::Register();
        RegisterTableGroups();
        TSpyMember::Log().clear();
    }
    // A tab group in doc with members of the names given, in order.
    static TGroupTabSheet* GroupWith(TDoc& doc, const QStringList& names, std::vector<TSpyMember*>* members = nullptr)
    {
        auto* g = new TGroupTabSheet(&doc);
        // The group goes into the document before its members are added, so the members land in
        // the same document. Tests rely on this when they delete a member through doc.
        doc.AddTable(g);
        for (const QString& n : names) {
            TSpyMember* m = Member(n);
            g->AddTable(m, 0);
            // Borrowed pointers in the order of names, so m[0] is the table of the first name.
            // They dangle once the document deletes the table.
            if (members)
                members->push_back(m);
        }
        return g;
    }
    // Records the prompts raised during a test, so that a reported error can be checked by its
    // text through Calls().
    TScopedPrompt prompt;
};

}  // namespace

// ---------------------------------------------------------------- stored forms

// The data-page part of a group as the writer lays it out: head id, the
// page's version (the larger of the head's 101 and the page's own 2000),
// label, attributes, table name, status, types, print file and count, tag,
// background attributes, zoom 100, no macro lines, no unique id, no remarks.
static QByteArray PagePart(const char* id, const char* label, const char* type)
{
    // The id is plain text, while label and type are hex text that already holds its own length
    // and closing 00. An empty label is the bare length "0000" with no closing byte.
    const QByteArray idBytes(id);
    // Two length bytes, low byte first: the 8 letters of TABGROUP give "8", padded to "08", and
    // the fixed high byte makes it 08 00. The closing 00 is not counted. An id must stay shorter
    // than 256 bytes for this to hold.
    const QByteArray len = Hex(QByteArray::number(idBytes.size(), 16).rightJustified(2, '0') + "00");
    const QByteArray idString = len + idBytes + Hex("00");
    // idString is written twice because the table name of a fresh group equals its head id.
    // Numbers are stored low byte first: D0 07 00 00 is 0x07D0, the 2000 of the page version.
    return idString + Hex("D0070000") + Hex(label) + Hex("00000000") + idString + Hex("00000000") + Hex(type) +
           Hex(type) + Hex("0000 00000000 00000000 0000 64000000 00000000 0000 0000");
}

// Current table "明细"; one member: version 1000, id 5, status 0, its GUID,
// name "明细", level 2; RemI 0.
static QByteArray GroupPart()
{
    // The length before a name counts encoded bytes, not characters: 4 for the two characters
    // here. The 01000000 after it is the number of member records that follow.
    return Hex("0400 C3F7CFB8 00") + Hex("01000000") +
           Hex("E8030000 05000000 00000000 0100 00112233445566778899AABBCCDDEEFF 0400 C3F7CFB8 00 02000000") +
           Hex("00000000");
}

// Each file is written by hand, loaded, checked field by field, saved again and compared as a
// whole. A field that is dropped, reordered or normalised on either side shows up as a byte
// difference.
TEST_F(TableGroups, SgrpAndTgrpFilesReadAndWriteByteForByte)
{
    struct Case {
        const char* name;
        std::function<TGroupBase*()> make;
        QByteArray bytes;
    };
    const QByteArray sgrp = PagePart("TABGROUP", "0600 D2B3CABDD7E9 00", "A80F0000") + GroupPart() +
                            Hex("07000000 02000000");  // HeadPos 7 kept, TabStyle 2
    const QByteArray tgrp = PagePart("TREEGROUP", "0600 CAF7CABDD7E9 00", "A90F0000") + GroupPart() +
                            Hex("78000000 00000000");  // TreeWidth 120, RemI2 0
    const std::vector<Case> cases = {
        {".SGRP", [] { return new TGroupTabSheet; }, sgrp},
        {".TGRP", [] { return new TGroupTree; }, tgrp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = QDir(TestEnv::Root()).filePath(QStringLiteral("group") + QString::fromLatin1(c.name));
        {
            // The inner block closes the file, which flushes the bytes before LoadFromAloneFile
            // opens it by name.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        std::unique_ptr<TGroupBase> g(c.make());
        ASSERT_TRUE(g->LoadFromAloneFile(file));
        // The stream carries 2000 as the page version, yet the head's own version stays 101 after
        // loading.
        EXPECT_EQ(g->Head.Version, 101);
        EXPECT_EQ(g->CurTableName(), QStringLiteral("明细"));
        ASSERT_EQ(g->ChildTableCnt(), 1);
        EXPECT_EQ(g->ChildTableValidCnt(), 0);  // no document holds it
        EXPECT_EQ(g->GetTableRec(0)->TableName(), QStringLiteral("明细"));
        EXPECT_EQ(g->GetTableRec(0)->Deep(), 2);
        EXPECT_EQ(g->GetTableRec(0)->ID(), 5);
        // The first three parts of a GUID are stored low byte first, the last eight bytes in
        // order: 00112233 4455 6677 reads as 33221100-5544-7766, while 8899 and the rest stay as
        // written.
        EXPECT_EQ(g->GetTableRec(0)->UniqIDStr(), QStringLiteral("{33221100-5544-7766-8899-AABBCCDDEEFF}"));
        if (auto* tabs = dynamic_cast<TGroupTabSheet*>(g.get())) {
            EXPECT_EQ(tabs->HeadPos(), 7);
            EXPECT_EQ(tabs->TabStyle(), 2);
        } else {
            // The cases make only two kinds of group, so one that is not a tab group is a tree
            // group.
            EXPECT_EQ(static_cast<TGroupTree*>(g.get())->TreeWidth(), 120);
        }
        const QString again = file + QStringLiteral(".out");
        ASSERT_TRUE(g->SaveToAloneFile(again));
        QFile f(again);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Compared as spaced hex so that a failure prints readable bytes.
        EXPECT_EQ(f.readAll().toHex(' '), c.bytes.toHex(' '));
    }

    // The other kind's file, and a head that names no group, are the wrong file type.
    for (const QByteArray& wrong : {tgrp, PagePart("DEFQZ", "0000", "00000000")}) {
        TGroupTabSheet g;
        TBytesReadStream in(wrong);
        // A try block rather than EXPECT_THROW, because the message text is checked as well as the
        // exception type.
        try {
            g.LoadFromStream(in);
            ADD_FAILURE() << "read a foreign head";
        } catch (const EInOutError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("错误的文件类型"));
        }
    }
}

TEST_F(TableGroups, HostileOrCutMemberCountsAreRefused)
{
    // Ends with an empty current table name, so each case starts with the member count right after
    // it.
    const QByteArray head = PagePart("TABGROUP", "0600 D2B3CABDD7E9 00", "A80F0000") + Hex("0000");
    // One record of 23 bytes. Its 0000 before the name means that no GUID follows, where the
    // record in GroupPart has 0100 and then 16 bytes.
    const QByteArray rec = Hex("E8030000 05000000 00000000 0000 0200 4142 00 00000000");
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
    };
    // The accepted case needs three more numbers after the records: RemI, HeadPos and TabStyle.
    // Three records would take 69 bytes where 46 are present, and the 12 bytes of the last case
    // end right after the status, before the GUID mark.
    const std::vector<Case> cases = {
        {"two records", head + Hex("02000000") + rec + rec + Hex("00000000 00000000 00000000"), true},
        {"a count of 2^31-1", head + Hex("FFFFFF7F") + rec + Hex("00000000 00000000 00000000"), false},
        {"a negative count", head + Hex("FFFFFFFF") + rec, false},
        {"three records said, room for two", head + Hex("03000000") + rec + rec, false},
        {"cut inside a record", head + Hex("01000000") + rec.left(12), false},
    };
    for (const Case& c : cases) {
        TGroupTabSheet g;
        TBytesReadStream in(c.bytes);
        bool ok = true;
        try {
            // Any standard exception counts as a refusal; the kind of error is not part of this
            // test.
            g.LoadFromStream(in);
        } catch (const std::exception&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok) << c.name;
        // A refused count makes no record at all.
        EXPECT_EQ(g.ChildTableCnt(), c.ok ? 2 : 0) << c.name;
    }
}

TEST_F(TableGroups, AssignCopiesMembersAndKindFields)
{
    TDoc doc;
    auto* g = new TGroupTree(&doc);
    doc.AddTable(g);
    g->AddTable(Member(QStringLiteral("a")), 0);
    g->AddTable(Member(QStringLiteral("b")), 1);
    g->SetTreeWidth(200);
    TGroupTree copy;
    copy.AssignFrom(g);
    ASSERT_EQ(copy.ChildTableCnt(), 2);
    // The member was added as "b", but the record answers with the name in capitals.
    EXPECT_EQ(copy.GetTableRec(1)->TableName(), QStringLiteral("B"));
    EXPECT_EQ(copy.GetTableRec(1)->Deep(), 1);
    // The copy must have records of its own, otherwise changing or freeing one group would reach
    // into the other.
    EXPECT_NE(copy.GetTableRec(1), g->GetTableRec(1));
    // The tree width belongs to TGroupTree alone, so this shows that the copy covers the derived
    // kind and not just the common group part.
    EXPECT_EQ(copy.TreeWidth(), 200);
}

// ---------------------------------------------------------------- switching and delegation

TEST_F(TableGroups, QuietAndNormalSwitchesAndWhatTheFormsHear)
{
    TDoc doc;
    std::vector<TSpyMember*> m;
    auto* g = GroupWith(doc, {"A", "B"}, &m);
    TSpyMember *a = m[0], *b = m[1];
    TFormSpy docForm, groupForm;
    doc.AddFormView(docForm.Handle.Handle());
    g->AddFormView(groupForm.Handle.Handle());
    int resets = 0;
    std::vector<TBaseTable*> resetSenders;
    QStringList texts;
    g->OnResetCell = [&](TBaseTable* s) { ++resets, resetSenders.push_back(s); };
    g->OnTextChange = [&](TBaseTable*, const QString& t) { texts << t; };

    // Nothing was current before, so there is no exit call and no WM_TABLEEXIT. The document's
    // forms hear of the member, the group's forms of the change of current table.
    g->SetCurTable(a);
    EXPECT_EQ(TSpyMember::Log(), QStringList({"A:enter", "A:recalc"}));
    EXPECT_EQ(docForm.Numbers(), std::vector<uint32_t>({WM_TABLEENTER}));
    EXPECT_EQ(docForm.Got[0].L, LPARAM(a));
    EXPECT_EQ(groupForm.Numbers(), std::vector<uint32_t>({WM_GROUPCURCHANGED}));
    EXPECT_EQ(groupForm.Got[0].L, LPARAM(a));
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(texts, QStringList({QString()}));
    EXPECT_EQ(g->CurTableName(), QStringLiteral("A"));

    // The member's events are the group's now (with the member as sender), and leave with the switch.
    a->DoResetCell();
    // The first entry comes from the switch itself, with the group as sender; the second from the
    // member's own call just above.
    EXPECT_EQ(resetSenders, (std::vector<TBaseTable*>{g, a}));

    TSpyMember::Log().clear();
    docForm.Got.clear();
    groupForm.Got.clear();
    g->SetCurTable(b);
    EXPECT_EQ(TSpyMember::Log(), QStringList({"A:exit", "B:enter", "B:recalc"}));
    EXPECT_EQ(docForm.Numbers(), std::vector<uint32_t>({WM_TABLEEXIT, WM_TABLEENTER}));
    EXPECT_EQ(docForm.Got[0].L, LPARAM(a));
    EXPECT_EQ(docForm.Got[1].L, LPARAM(b));
    EXPECT_FALSE(a->OnResetCell);
    a->DoResetCell();
    // Counted up as one for the switch to A, one for A's own call and one for the switch to B. The
    // last call on A adds nothing, since its hook was taken off when B became current.
    EXPECT_EQ(resets, 3);

    // Quiet: bound and announced to the group's forms only.
    TSpyMember::Log().clear();
    docForm.Got.clear();
    groupForm.Got.clear();
    // The second argument makes the switch quiet: no exit, enter or recalculation, no cell reset
    // and nothing for the document's forms. The hooks still move to the new table, or its later
    // events would not reach the group.
    g->ChangeCurTable(a, true);
    EXPECT_TRUE(TSpyMember::Log().isEmpty());
    EXPECT_TRUE(docForm.Got.empty());
    EXPECT_EQ(groupForm.Numbers(), std::vector<uint32_t>({WM_GROUPCURCHANGED}));
    EXPECT_EQ(resets, 3);
    EXPECT_EQ(g->CurTable(), a);
    EXPECT_TRUE(a->OnResetCell);

    // Switching turned off: nothing at all.
    groupForm.Got.clear();
    g->SetEnableTabChange(false);
    g->SetCurTable(b);
    EXPECT_EQ(g->CurTable(), a);
    EXPECT_TRUE(groupForm.Got.empty());
    EXPECT_TRUE(TSpyMember::Log().isEmpty());
    g->SetEnableTabChange(true);

    // The group's own entering reaches the current table and its document's forms.
    g->OnEnter();
    EXPECT_EQ(TSpyMember::Log(), QStringList({"A:enter"}));
    EXPECT_EQ(docForm.Numbers(), std::vector<uint32_t>({WM_TABLEENTER}));

    // A recalculation that raises is reported and the switch completes.
    b->FailReCalc = true;
    g->SetCurTable(b);
    EXPECT_EQ(g->CurTable(), b);
    ASSERT_FALSE(prompt->Calls().empty());
    EXPECT_EQ(prompt->Calls().back().Text, QStringLiteral("表格计算失败"));

    // The forms are declared after doc and so destroyed before it. Taking them off first keeps the
    // document and the group from holding handles of forms that no longer exist.
    doc.RemoveFormView(docForm.Handle.Handle());
    g->RemoveFormView(groupForm.Handle.Handle());
}

namespace {
// A group with a child table of its own, to hear the 1026 notices.
class TParentingGroup : public TGroupTabSheet {
public:
    struct TChild : public TSpyMember {
        std::vector<std::pair<TDataPageBase*, TObject*>> Heard;
        // Keeps the sender and the object of message 1026 and drops every other message, so
        // unrelated traffic cannot upset the comparison.
        int32_t DispatchMsg(TDataPageBase* sender, TDocMessage& m) override
        {
            if (m.msg == 1026)
                Heard.emplace_back(sender, m.obj);
            return 0;
        }
    } Child;
    // The child is a plain member of the group and is only lent out here. The count below has to
    // agree with the one index that answers a table.
    TDataPageBase* GetTables(int i) override { return i == 0 ? &Child : nullptr; }
    int GetTableCount() override { return 1; }
};
}  // namespace

TEST_F(TableGroups, ChildTablesHearOfEveryLoudSwitch)
{
    TDoc doc;
    auto* g = new TParentingGroup;
    doc.AddTable(g);
    TSpyMember* a = Member(QStringLiteral("A"));
    TSpyMember* b = Member(QStringLiteral("B"));
    g->AddTable(a, 0);
    g->AddTable(b, 0);
    g->SetCurTable(a);
    g->SetCurTable(b);
    g->ChangeCurTable(a, true);
    g->SetCurTable(nullptr);
    using P = std::pair<TDataPageBase*, TObject*>;
    // Four switches give two notices. The sender is the table entered and the object the one left:
    // nothing to A gives {a, nullptr}, A to B gives {b, a}. The quiet return to A and the switch
    // to no table send none.
    EXPECT_EQ(g->Child.Heard, (std::vector<P>{{a, nullptr}, {b, a}}));
}

TEST_F(TableGroups, WithoutACurrentTableEverythingAnswersEmpty)
{
    TGroupTabSheet g;
    g.FPrintFile = QStringLiteral("组.PRN");
    g.FPrintNum = 3;
    EXPECT_FALSE(g.BtnEnabled(1));
    EXPECT_FALSE(g.SelectAll());
    EXPECT_FALSE(g.Insert());
    EXPECT_FALSE(g.HaveSelected());
    EXPECT_FALSE(g.DoPrint());
    EXPECT_EQ(g.GetStatusStr(), QString());
    EXPECT_EQ(g.ToolBar(), nullptr);
    EXPECT_EQ(g.GetPrintFile(), QStringLiteral("组.PRN"));
    EXPECT_EQ(g.GetPrintNum(), 3);
    // These return nothing, so the point is that they come back without a current table to pass
    // the call to.
    g.CopyClick();
    g.ReCalc();
    g.OnEnter();
    EXPECT_EQ(g.ChildTableCnt(), 0);
    EXPECT_EQ(g.ChildTableValidCnt(), 0);
    EXPECT_EQ(g.GetChildTable(0), nullptr);
    EXPECT_TRUE(TSpyMember::Log().isEmpty());

    // With one, they are the member's.
    TDoc doc;
    std::vector<TSpyMember*> m;
    auto* g2 = GroupWith(doc, {"A"}, &m);
    TSpyMember* a = m[0];
    g2->SetCurTable(a);
    EXPECT_TRUE(g2->BtnEnabled(1));
    EXPECT_EQ(g2->GetStatusStr(), QStringLiteral("A 状态"));
    g2->CopyClick();
    EXPECT_EQ(TSpyMember::Log().last(), QStringLiteral("A:copy"));
    // Words of no group go to the current table.
    EXPECT_EQ(Call(*g2, "MEMBERWORD").ToString(), QStringLiteral("A"));
}

TEST_F(TableGroups, ARecordWhoseTableIsGoneIsKeptStoredAndSkipped)
{
    TDoc doc;
    std::vector<TSpyMember*> m;
    auto* g = GroupWith(doc, {"A", "B", "C"}, &m);
    TSpyMember *b = m[1], *c = m[2];
    doc.DeleteTable(b);  // gone behind the group's back
    EXPECT_EQ(g->ChildTableCnt(), 3);
    EXPECT_EQ(g->ChildTableValidCnt(), 2);
    // Two numberings exist. GetChildTable counts only members whose table is found, so C moves up
    // to index 1 and index 2 is empty. GetTableRec counts the records, where index 1 is still B.
    EXPECT_EQ(g->GetChildTable(1), c);
    EXPECT_EQ(g->GetChildTable(2), nullptr);
    EXPECT_EQ(Call(*g, "CHILDTABLENAME", {Variant(int32_t(1))}).ToString(), QStringLiteral("C"));
    // The count word gives records, while CHILDTABLENAME skips the missing table. A macro running
    // from 0 to count - 1 therefore gets an empty name at the end, here at index 2.
    EXPECT_EQ(Call(*g, "CHILDTABLECOUNT").ToInteger(), 3);

    TMemoryStream s;
    g->SaveToStream(s);
    TGroupTabSheet back;
    TBytesReadStream in(s.ToBytes());
    back.LoadFromStream(in);
    ASSERT_EQ(back.ChildTableCnt(), 3);
    EXPECT_EQ(back.GetTableRec(1)->TableName(), QStringLiteral("B"));
}

TEST_F(TableGroups, AddingRefusesNamesTheDocumentHoldsAndTheOwnerStaysPut)
{
    TDoc doc;
    auto* g = new TGroupTabSheet(&doc);
    doc.AddTable(g);
    auto* other = Member(QStringLiteral("明细"));
    doc.AddTable(other);
    // Held by the test, because a table that AddTable refuses stays with the caller.
    std::unique_ptr<TSpyMember> same(Member(QStringLiteral("明细")));
    EXPECT_EQ(g->AddTable(same.get(), 0), nullptr);
    EXPECT_EQ(g->ChildTableCnt(), 0);
    // A table the document already holds is added without a second copy in the document.
    TGroupTableRec* r = g->AddTable(other, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Deep(), 3);
    // State 1 marks a table as a member of a group; it is cleared again when the group is deleted.
    EXPECT_TRUE(other->GetStateSet(1));
    // The group and the one table, not three: the document already held this very object. The
    // refusal above was for a different object under the same name.
    EXPECT_EQ(doc.GetTableCount(), 2);

    TDoc second;
    try {
        g->SetOwnerDoc(&second);
        ADD_FAILURE() << "owner changed with members";
    } catch (const Exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("有子表格时组不能改变OwnerDoc"));
    }
    EXPECT_EQ(g->OwnerDoc(), &doc);
    g->SetOwnerDoc(&doc);  // the same one is fine
}

TEST_F(TableGroups, MacroWordsAddAndDeleteMembers)
{
    TDoc doc;
    auto* g = new TGroupTree(&doc);
    doc.AddTable(g);
    TFormSpy form;
    doc.AddFormView(form.Handle.Handle());

    // The arguments are the name, the kind by its registered name and an optional label. The
    // document must come to hold the new table, as the lookup by name further down shows.
    EXPECT_TRUE(Call(*g, "ADDTABLE", {Variant(QStringLiteral("甲")), Variant(QStringLiteral("测试成员表")),
                                      Variant(QStringLiteral("甲表"))})
                    .ToBool());
    EXPECT_TRUE(Call(*g, "ADDTABLE", {Variant(QStringLiteral("乙")), Variant(QStringLiteral("测试成员表"))}).ToBool());
    EXPECT_EQ(TSpyMember::Log(), QStringList({"甲:initial", "甲:first", "乙:initial", "乙:first"}));
    // An unknown kind and a name already used give False.
    EXPECT_FALSE(Call(*g, "ADDTABLE", {Variant(QStringLiteral("丙")), Variant(QStringLiteral("无此类"))}).ToBool());
    EXPECT_FALSE(Call(*g, "ADDTABLE", {Variant(QStringLiteral("甲")), Variant(QStringLiteral("测试成员表"))}).ToBool());
    EXPECT_EQ(Call(*g, "CHILDTABLECOUNT").ToInteger(), 2);
    EXPECT_EQ(Call(*g, "CHILDTABLELABEL", {Variant(QStringLiteral("甲"))}).ToString(), QStringLiteral("甲表"));
    // An index past the end answers an empty string instead of raising an error.
    EXPECT_EQ(Call(*g, "CHILDTABLENAME", {Variant(int32_t(9))}).ToString(), QString());
    EXPECT_EQ(Call(*g, "CURRENTCHILDTABLE").ToString(), QString());
    EXPECT_TRUE(Call(*g, "REFRESH").ToBool());

    // Four arguments are not the group's word.
    Variant r;
    TVarList four{Variant(QStringLiteral("丁")), Variant(QStringLiteral("测试成员表")), Variant(QString()),
                  Variant(QString())};
    // Called directly and not through Call, since whether the word is taken at all is left open.
    // Only the unchanged member count matters.
    g->ExpGetFunc(QStringLiteral("ADDTABLE"), four, r);
    EXPECT_EQ(g->ChildTableCnt(), 2);

    // Fetched before the deletion; afterwards the pointer is only compared as an address and must
    // not be followed.
    TDataPageBase* jia = doc.TableByName(QStringLiteral("甲"));
    // Made current first, so that the deletion also has to clear the group's current table.
    g->SetCurTable(static_cast<TBaseTable*>(jia));
    EXPECT_TRUE(Call(*g, "DELTABLE", {Variant(QStringLiteral("甲"))}).ToBool());
    EXPECT_EQ(g->CurTable(), nullptr);
    EXPECT_EQ(doc.TableByName(QStringLiteral("甲")), nullptr);
    ASSERT_FALSE(form.Got.empty());
    EXPECT_EQ(form.Got.back().Msg, WM_GROUPTABLEDELETED);
    EXPECT_EQ(form.Got.back().L, LPARAM(jia));
    // Emptied so that the failed deletion below can be shown to send no message.
    form.Got.clear();
    EXPECT_FALSE(Call(*g, "DELTABLE", {Variant(QStringLiteral("非成员"))}).ToBool());
    EXPECT_TRUE(form.Got.empty());
    doc.RemoveFormView(form.Handle.Handle());
}

// Without an owner document a refused add used to answer True and keep the new table nowhere.
TEST_F(TableGroups, RefusedAddWithoutADocumentAnswersFalseAndFreesTheTable)
{
    TGroupTabSheet g;
    // The count of living tables is shared by the whole process, so only the difference from this
    // start is meaningful. The refused add creates a table and must free it, which leaves the
    // difference at one.
    const int before = TSpyMember::Live();
    EXPECT_TRUE(Call(g, "ADDTABLE", {Variant(QStringLiteral("甲")), Variant(QStringLiteral("测试成员表"))}).ToBool());
    EXPECT_EQ(TSpyMember::Live(), before + 1);
    EXPECT_FALSE(Call(g, "ADDTABLE", {Variant(QStringLiteral("甲")), Variant(QStringLiteral("测试成员表"))}).ToBool());
    EXPECT_EQ(TSpyMember::Live(), before + 1);
    EXPECT_EQ(g.ChildTableCnt(), 1);
}

TEST_F(TableGroups, MessageSixAndTheRegisteredKinds)
{
    TGroupTabSheet g;
    TDocMessage m;
    m.msg = 6;
    EXPECT_EQ(g.DispatchMsg(nullptr, m), 0);
    EXPECT_EQ(m.p1, 1);
    TDoc doc;
    // The numbers are the types stored in the files: A8 0F 00 00, low byte first, is 0x0FA8 or
    // 4008, and A9 0F 00 00 is 4009. The unique_ptrs own the tables; passing doc sets their owner
    // document, and nothing here adds them to its list.
    std::unique_ptr<TDataPageBase> tabs(ObjManager().CreateTable(4008, &doc));
    std::unique_ptr<TDataPageBase> tree(ObjManager().CreateTable(4009, &doc));
    ASSERT_TRUE(dynamic_cast<TGroupTabSheet*>(tabs.get()));
    ASSERT_TRUE(dynamic_cast<TGroupTree*>(tree.get()));
    EXPECT_EQ(static_cast<TGroupBase*>(tabs.get())->OwnerDoc(), &doc);
    EXPECT_EQ(ObjManager().GetByName(QStringLiteral("页式表格组")), TGroupTabSheet::StaticClass());
    EXPECT_EQ(ObjManager().GetByName(QStringLiteral("树式表格组")), TGroupTree::StaticClass());
    EXPECT_EQ(tabs->TableName, QStringLiteral("TABGROUP"));
    EXPECT_EQ(tree->DefaultExt, QStringLiteral(".TGRP"));
}

// A group freed while its members stay used to leave them calling back into it on every change.
TEST_F(TableGroups, MembersOutlivingTheirGroupNoLongerCallIt)
{
    TDoc doc;
    std::vector<TSpyMember*> m;
    auto* g = GroupWith(doc, {"A", "B"}, &m);
    TSpyMember *a = m[0], *b = m[1];
    // Two switches leave one member that was current before and one that is current now, so the
    // clean-up is checked for both.
    g->SetCurTable(a);
    g->SetCurTable(b);
    EXPECT_TRUE(a->OnChanged);  // kept past the switch, as the group's changes follow every member
    // An empty function is enough, since only its presence is checked after the group is gone.
    a->OnViewExit = [](TBaseTable*) {};
    doc.DeleteTable(g);
    EXPECT_FALSE(a->OnChanged);
    EXPECT_FALSE(b->OnChanged);
    EXPECT_FALSE(a->GetStateSet(1));
    EXPECT_TRUE(a->OnViewExit);  // hooks the group never set stay
    // With the group's hook still in place this would call into a freed object. Returning normally
    // is the check.
    a->SetChanged(true);
}
