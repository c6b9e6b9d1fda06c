// The table page base without windows: zoom, verbs, undo requests to the
// forms, the component monitor and the table-page macro functions.
#include "Cliper.h"
#include "Clipbrd.h"
#include "AllDoc.h"
#include "DataTable.h"
#include "DatapageEnv.h"
#include "Doc.h"
#include "ObjManager.h"
#include "PageSaver.h"
#include "Prompt.h"
#include "TestEnv.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace {

// Records which editing operation ran.
class TVerbPage : public TBaseTable {
    KV_CLASS(TVerbPage)
public:
    // Operations append in call order and the tests join the whole list with spaces, so a missing,
    // repeated or swapped call fails the comparison.
    QStringList Ran;
    void CopyClick() override { Ran << QStringLiteral("copy"); }
    void PasteClick() override { Ran << QStringLiteral("paste"); }
    void CutClick() override { Ran << QStringLiteral("cut"); }
    void DelSelectClick() override { Ran << QStringLiteral("delsel"); }
    bool SelectAll() override { Ran << QStringLiteral("selall"); return true; }
    bool UnSelectAll() override { Ran << QStringLiteral("unselall"); return true; }
    void Undo() override { Ran << QStringLiteral("undo"); }
    void ReDo() override { Ran << QStringLiteral("redo"); }
    bool Insert() override { Ran << QStringLiteral("insert"); return true; }
    bool Delete() override { Ran << QStringLiteral("delete"); return true; }
    void SearchClick() override { Ran << QStringLiteral("search"); }
    // The recorded word follows the macro function DISPLAY, which has to end up here, not the
    // method's own name.
    void FormView() override { Ran << QStringLiteral("display"); }
    void SetViewTitle() override { Ran << QStringLiteral("title"); }
};
KV_CLASS_IMPL(TVerbPage, TBaseTable) {}

// Finds the reference it is stored in while it is being built.
class TProbeLabel : public QLabel {
public:
    // Address of the caller's pointer variable. It is static because CreateComponent builds the
    // label and hands its constructor nothing but the owner.
    static TProbeLabel** Reference;
    static bool SawItself;
    static bool Fail;
    explicit TProbeLabel(QWidget* owner) : QLabel(owner)
    {
        // True only if the caller's variable was assigned before the constructor finished. It is
        // evaluated before the throw, so a failing construction records it too.
        SawItself = Reference && *Reference == this;
        if (Fail)
            throw Exception(QStringLiteral("no label"));
    }
};
TProbeLabel** TProbeLabel::Reference = nullptr;
bool TProbeLabel::SawItself = false;
bool TProbeLabel::Fail = false;

// Empty lines are kept, so the script keeps its line structure.
QStringList Lines(const char* text) { return QString::fromUtf8(text).split(QLatin1Char('\n')); }

// The check on ExpGetFunc does not stop the test: an unknown name or wrong argument count is
// reported with the name, and the caller gets a default Variant back.
Variant Call(TBaseTable& t, const char* name, TVarList args = {})
{
    Variant r;
    EXPECT_TRUE(t.ExpGetFunc(QString::fromLatin1(name), args, r)) << name;
    return r;
}
}  // namespace

TEST(DataTable, ZoomRules)
{
    TBaseTable t;
    EXPECT_EQ(t.ViewRate(), 100);
    // The cases share one page, so their order matters: a refused value leaves the previous rate
    // standing. 24 and 301 leave the initial 100, while -5 comes after 300 and therefore leaves
    // 300.
    struct TCase {
        int set, want;
    } rates[] = {{24, 100}, {301, 100}, {25, 25}, {300, 300}, {-5, 300}, {150, 150}};
    for (const TCase& c : rates) {
        t.SetViewRate(c.set);
        EXPECT_EQ(t.ViewRate(), c.want) << c.set;
    }
    // Sizes scale from 16 and -12 at 100 percent and round to nearest: 110 gives 17.6, so 18, and
    // -13.2, so -13. A stored rate outside 25 to 300 counts as 100.
    struct THeights {
        int stored, row, font;
    } heights[] = {{0, 16, -12}, {100, 16, -12}, {110, 18, -13}, {130, 21, -16}, {150, 24, -18},
                   {25, 4, -3},  {300, 48, -36}, {24, 16, -12},  {301, 16, -12}};
    for (const THeights& h : heights) {
        // Writing the field directly gets round the range check in SetViewRate, so the getters
        // have to cope with 0, 24 and 301 themselves.
        t.FViewRate = h.stored;  // as loaded from a stream
        EXPECT_EQ(t.GetDefaultRowHeight(), h.row) << h.stored;
        EXPECT_EQ(t.GetDefaultFontHeight(), h.font) << h.stored;
    }
    t.FViewRate = 0;
    EXPECT_EQ(t.ViewRate(), 100);
    Call(t, "SETVIEWRATE", {Variant(200)});
    EXPECT_EQ(t.ViewRate(), 200);
}

TEST(DataTable, VerbsAndMacroFunctionsReachTheOperations)
{
    TVerbPage t;
    // Verbs count down from -1, and the expected words stand in that order. With 0 and 1 added,
    // fourteen calls must leave just eleven words.
    for (int v = -1; v >= -12; --v)
        t.DoVerb(v);
    t.DoVerb(0);
    t.DoVerb(1);
    EXPECT_EQ(t.Ran.join(QLatin1Char(' ')),
              QStringLiteral("copy paste cut delsel selall unselall undo redo insert delete search"));
    // The next comparison is again against the complete list, so the words from the verbs must go
    // first.
    t.Ran.clear();
    for (const char* f : {"CLPCOPY", "CLPPASTE", "CLPCUT", "DELSELECTED", "SELECTALL", "UNSELECTALL", "DISPLAY",
                          "SETVIEWTITLE"})
        EXPECT_TRUE(Call(t, f).ToBool()) << f;
    EXPECT_EQ(t.Ran.join(QLatin1Char(' ')), QStringLiteral("copy paste cut delsel selall unselall display title"));
    // Names go with their argument count; others fall to the table functions.
    Variant r;
    TVarList one{Variant(1)};
    // Called directly because Call expects success, and here the extra argument must make the
    // lookup fail.
    EXPECT_FALSE(t.ExpGetFunc(QStringLiteral("CLPCOPY"), one, r));
}

TEST(DataTable, StatusTextNamesAndHintStyle)
{
    TBaseTable t;
    EXPECT_EQ(t.GetStatusStr(), QString());
    // The leading RETURN ends the main part of the script before the function definition begins.
    t.SetMacroList(Lines("RETURN\nFUNCTION GetStatusStr\nRETURN \"来自宏\""));
    ASSERT_TRUE(t.MacroLoaded());
    EXPECT_EQ(t.GetStatusStr(), QStringLiteral("来自宏"));
    // The function returns the fixed text it replaces. The first call returns an empty string
    // although the macro was supplying a text, so the macro's result does not count as the old
    // value.
    EXPECT_EQ(Call(t, "SETSTATUSTEXT", {Variant("固定")}).ToString(), QString());
    EXPECT_EQ(Call(t, "SETSTATUSTEXT", {Variant("又一")}).ToString(), QStringLiteral("固定"));
    // A fixed text takes precedence over the macro, which is still loaded.
    EXPECT_EQ(t.GetStatusStr(), QStringLiteral("又一"));

    t.StatusNames() << QStringLiteral("新建") << QStringLiteral("已审");
    // The index counts from zero, so 1 is the second name; an index past the end or below zero
    // yields an empty string.
    EXPECT_EQ(Call(t, "STATUSNAME", {Variant(1)}).ToString(), QStringLiteral("已审"));
    EXPECT_EQ(Call(t, "STATUSNAME", {Variant(2)}).ToString(), QString());
    EXPECT_EQ(Call(t, "STATUSNAME", {Variant(-1)}).ToString(), QString());

    EXPECT_EQ(t.HintStyle(), hsDisable);
    Call(t, "SETHINTSTYLE", {Variant(4)});
    EXPECT_EQ(t.HintStyle(), hsRowCol);
    // 9 is not accepted as a style and leaves the earlier setting in place.
    Call(t, "SETHINTSTYLE", {Variant(9)});
    EXPECT_EQ(t.HintStyle(), hsRowCol);
    // Menu functions without any menu.
    EXPECT_FALSE(Call(t, "CREATEMENUITEM", {Variant(1), Variant("甲"), Variant(true)}).ToBool());
    EXPECT_FALSE(Call(t, "INSERTMENUITEM", {Variant(1), Variant(2), Variant("乙"), Variant(true)}).ToBool());
    EXPECT_FALSE(Call(t, "FINDMENUITEM", {Variant(1)}).ToBool());
    EXPECT_TRUE(Call(t, "VISIBLEALLMENUITEM", {Variant(false)}).ToBool());
}

TEST(DataTable, PasteNeedsClipboardDataAndTheButton)
{
    struct TPastePage : TBaseTable {
        bool Allow = true;
        // Every button is enabled except number 2, which follows Allow; CanPaste depends on that
        // one.
        bool BtnEnabled(uint8_t b) override { return b != 2 || Allow; }
    } t;
    // The clipboard outlives the test, so it is emptied before the first check and again at the
    // end.
    Clipboard().Clear();
    EXPECT_FALSE(t.CanPaste());
    Clipboard().SetBuffer(SysClipboardFormat(), QByteArray(8, '\0'));
    EXPECT_TRUE(t.CanPaste());
    t.Allow = false;
    EXPECT_FALSE(t.CanPaste());
    Clipboard().Clear();
}

TEST(DataTable, EnterAndExitRunTheirMacros)
{
    TBaseTable t;
    // Each macro appends to attribute E, so the final value shows that both ran, once each and in
    // order; a second ONENTER would give "ininout".
    t.SetMacroList(Lines("RETURN\nFUNCTION ONENTER\nX := SETATTRIBS(\"E\", GETATTRIBS(\"E\") + \"in\")\nRETURN\n"
                         "FUNCTION ONEXIT\nX := SETATTRIBS(\"E\", GETATTRIBS(\"E\") + \"out\")\nRETURN"));
    t.OnEnter();
    t.OnExit();
    EXPECT_EQ(t.GetAttribStr(QStringLiteral("E")), QStringLiteral("inout"));
}

TEST(DataTable, UndoAndRedoAskTheFormsOfProjectOrDocument)
{
    InitDatapageUnit();
    QList<uint32_t> docMsgs, projectMsgs;
    // Only messages with both parameters zero are recorded, so the later list comparison checks
    // the parameters as well.
    TWindowHandle docForm([&](uint32_t m, WPARAM w, LPARAM l) {
        if (w == 0 && l == 0)
            docMsgs << m;
        return LRESULT(0);
    });
    TWindowHandle projectForm([&](uint32_t m, WPARAM, LPARAM) {
        projectMsgs << m;
        return LRESULT(0);
    });

    // A page with no document has no forms to ask; both calls must simply return.
    TBaseTable alone;
    alone.Undo();
    alone.ReDo();

    ObjManager().RegisterObj(7320, TVerbPage::StaticClass());
    TDoc doc;
    doc.AddFormView(docForm.Handle());
    auto* page = new TVerbPage;
    page->SetTableType(7320);
    doc.AddTable(page);
    page->SetParentDoc(&doc);
    // The qualified call bypasses the overrides in TVerbPage, which would only record a word and
    // send nothing.
    page->TBaseTable::Undo();
    page->TBaseTable::ReDo();
    EXPECT_EQ(docMsgs, (QList<uint32_t>{3132, 3133}));

    // In a project the project's forms get them.
    {
        TAllDoc project;
        project.AddFormView(projectForm.Handle());
        auto* inProject = new TDoc;
        project.AddDoc(inProject);
        // The same document form is attached here too, so docMsgs staying at two entries shows
        // that a document inside a project does not notify its own forms.
        inProject->AddFormView(docForm.Handle());
        auto* projectPage = new TVerbPage;
        projectPage->SetTableType(7320);
        inProject->AddTable(projectPage);
        projectPage->SetParentDoc(inProject);
        ASSERT_EQ(inProject->Parent(), &project);
        projectPage->TBaseTable::Undo();
        projectPage->TBaseTable::ReDo();
    }
    EXPECT_EQ(projectMsgs, (QList<uint32_t>{3132, 3133}));
    EXPECT_EQ(docMsgs.size(), 2);

    // Undo steps of an owned page go to its owner.
    auto* owned = new TVerbPage;
    owned->SetTableType(7320);
    doc.AddTable(owned);
    owned->SetParentDoc(&doc);
    owned->SetOwnerTable(page);
    // The saver is dereferenced below, so a null one has to end the test here.
    ASSERT_NE(doc.PageSaver(), nullptr);
    EXPECT_FALSE(page->CanUndo());
    // The step is added through the owned page but must become visible on its owner, and
    // RemoveUndo on the owned page must take it away there again.
    owned->AddUndo(QStringLiteral("改动"));
    EXPECT_TRUE(page->CanUndo());
    EXPECT_EQ(page->UndoMessage(), doc.PageSaver()->GetUndoMessage());
    owned->RemoveUndo();
    EXPECT_FALSE(page->CanUndo());
    EXPECT_FALSE(alone.CanUndo());
    EXPECT_FALSE(alone.CanRedo());
    EXPECT_EQ(alone.UndoMessage(), QString());
}

TEST(DataTable, ComponentFreedByItsOwnerLeavesNil)
{
    TBaseTable t;
    QList<QObject*> freed;
    t.MonComponent()->OnComponentFree = [&](QObject* c) { freed << c; };
    auto* owner = new QWidget;
    TProbeLabel* label = nullptr;
    QLabel* other = nullptr;
    TProbeLabel::Reference = &label;
    t.CreateComponent(owner, label);
    EXPECT_TRUE(TProbeLabel::SawItself);  // the reference held it during construction
    t.CreateComponent(owner, other);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->parent(), owner);
    // Keeps the address for the later comparison, since label itself becomes null on deletion; it
    // is never dereferenced.
    QObject* was = label;
    delete label;  // freed by someone else: the page's reference is cleared
    EXPECT_EQ(label, nullptr);
    EXPECT_NE(other, nullptr);
    // Qt deletes the remaining child along with its parent, which must clear the second reference.
    // The label is already gone, so the callback total is two.
    delete owner;
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(freed.size(), 2);
    EXPECT_EQ(freed.first(), was);

    TProbeLabel::Fail = true;
    TProbeLabel* failed = nullptr;
    // The reference is set while the constructor runs, so when that throws it must be put back to
    // null or it would point at a destroyed object.
    EXPECT_THROW(t.CreateComponent(static_cast<QWidget*>(nullptr), failed), Exception);
    EXPECT_EQ(failed, nullptr);
    // These statics outlive the test, and Reference points at a local variable, so both are reset.
    TProbeLabel::Fail = false;
    TProbeLabel::Reference = nullptr;
}
