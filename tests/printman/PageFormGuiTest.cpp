// The page setup form of user-defined reports under Xvfb, driven through its
// real widgets: the paper list, number edits, head and foot texts and fonts,
// the watermark's position buttons, refused and previewed pictures, OK and
// Cancel, and the report's page setup writing the page settings file.
#include "PageForm.h"
#include "Prompt.h"
#include "SetPageDlg.h"
#include "TestEnv.h"
#include "TestPictures.h"
#include "UserDefReport.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>


// GoogleTest looks for this overload by argument-dependent lookup, so it has to stand in the
// global namespace beside QString. Inside the unnamed namespace below it would not be found, and a
// failed comparison would print the string in a less readable form.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// Stores the bytes under the test root and returns the full path. Opening with WriteOnly empties a
// file already there, and the QFile closes as it goes out of scope, so the content is on disk
// before the caller uses the path.
QString WriteFile(const QString& name, const QByteArray& bytes)
{
    const QString path = TestEnv::Root() + u'/' + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// Runs the form of Run on the report; drive gets the form once it is shown and closes it.
bool RunForm(TPageInfo* paper, TUserDefReportBase* rpt, const std::function<void(TPageForm*)>& drive)
{
    // The hook is a static member, so it serves whichever form is shown next. It holds its own
    // copy of drive, but what drive captured by reference still belongs to the calling test.
    TPageForm::OnShown = [drive](TPageForm* f) {
        // Its buttons act on the memo with the focus, which only an active window gives.
        EXPECT_TRUE(QTest::qWaitForWindowActive(f, 60000));
        drive(f);
        if (f->isVisible())
            f->reject();  // a failed check left it open
    };
    // Without a report the form is run by the overload for paper alone, the case in which the
    // report's controls are hidden.
    const bool ok = rpt ? TPageForm::Run(paper, rpt) : TPageForm::Run(paper);
    // Has to be cleared before returning: a form shown later would otherwise run this drive again,
    // with references to locals of a test that may have ended.
    TPageForm::OnShown = nullptr;
    return ok;
}

// The starting page of the tests: entry 1 of the paper list, upright, with sizes in centimetres.
// The 1.5 cm margins leave 21 - 3 = 18 cm by 29.7 - 3 = 26.7 cm to print on, which the watermark
// test meets again as 1800 by 2670 tenths of a millimetre.
void A4(TPageInfo& p)
{
    p.Initial();
    p.SetPaperNum(1);
    p.SetPaperWidth(21);
    p.SetPaperHeight(29.7);
    p.SetIsPortrait(true);
    for (auto set : {&TPageInfo::SetTop, &TPageInfo::SetBottom, &TPageInfo::SetLeft, &TPageInfo::SetRight})
        (p.*set)(1.5);
}

// Ends an edit as a user would. QLineEdit::setText alone does not emit editingFinished, whereas
// the Return key does, so the checks of a corrected text call this first.
void Leave(QLineEdit* e)
{
    e->setFocus();
    QTest::keyClick(e, Qt::Key_Return);
}

// GoogleTest builds a new fixture for every test, so the prompts recorded here start from none
// each time and a test can count its own messages.
class PageForm : public ::testing::Test {
protected:
    TScopedPrompt prompt;
};

}  // namespace

TEST_F(PageForm, StandardPaperIsShownReadOnlyAndOkStoresItAsUserPaper)
{
    TUserDefReportBase rpt;
    TPageInfo& paper = *rpt.FPaper;
    A4(paper);
    // Deliberately not the width of A4. With the user paper switched off the form must show 21,
    // the size belonging to the paper number, and not this stored 20.
    paper.SetPaperWidth(20);
    paper.SetEnUserPaper(false);
    paper.SetRate(95);
    const bool ok = RunForm(&paper, &rpt, [](TPageForm* f) {
        EXPECT_EQ(f->windowTitle(), S("页面设置"));
        EXPECT_EQ(f->Tabs->tabText(0), S("页面"));
        EXPECT_EQ(f->Tabs->tabText(1), S("水印"));
        EXPECT_EQ(f->Tabs->tabText(2), S("页眉页脚"));
        // Ten entries, indexes 0 to 9; the last one is the user paper that is chosen further down.
        EXPECT_EQ(f->cbPaper->count(), 10);
        EXPECT_EQ(f->cbPaper->itemText(1), S("A4   （21×29.7 cm）"));
        EXPECT_EQ(f->cbPaper->itemText(8), S("大32开（14×20.3厘米）"));
        EXPECT_EQ(f->edPaperWidth->text(), S("21"));
        EXPECT_EQ(f->edPaperHeight->text(), S("29.7"));
        EXPECT_TRUE(f->edPaperWidth->isReadOnly());
        EXPECT_TRUE(f->rbPortrait->isChecked());
        EXPECT_EQ(f->edTop->text(), S("1.5 cm"));
        EXPECT_EQ(f->edRate->text(), S("95 %"));
        EXPECT_EQ(f->edHg->text(), S("1.75 倍行高"));
        // Number edits: a scale of 5 becomes 10 %, a negative margin 0, a small row height 0.75.
        f->edRate->setText(S("5"));
        Leave(f->edRate);
        EXPECT_EQ(f->edRate->text(), S("10 %"));
        // The stray blank and letter must not upset the edit. Whether the text counts as 0.5 or as
        // 0, the result is the lower limit of 0.75.
        f->edHg->setText(S(" 0.5x"));
        Leave(f->edHg);
        EXPECT_EQ(f->edHg->text(), S("0.75 倍行高"));
        // Text without a number counts as 0, which also gives the two clicks below a known start:
        // 0 + 0.1 + 0.1 = 0.2 cm.
        f->edLeft->setText(S("abc"));
        Leave(f->edLeft);
        EXPECT_EQ(f->edLeft->text(), S("0 cm"));
        QTest::mouseClick(f->spLeft->UpButton(), Qt::LeftButton);
        QTest::mouseClick(f->spLeft->UpButton(), Qt::LeftButton);
        EXPECT_EQ(f->edLeft->text(), S("0.2 cm"));
        // The scale already stands at its lower limit of 10 %, so a click down must leave it
        // there.
        QTest::mouseClick(f->spRate->DownButton(), Qt::LeftButton);
        EXPECT_EQ(f->edRate->text(), S("10 %"));
        // One click goes from 0.75 to 1, a step of 0.25 line heights.
        QTest::mouseClick(f->spHg->UpButton(), Qt::LeftButton);
        EXPECT_EQ(f->edHg->text(), S("1 倍行高"));
        f->rbLandscape->setChecked(true);
        // The user paper makes the size editable.
        f->cbPaper->setCurrentIndex(9);
        // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex,
        // so the test sends the signal itself to make the form react.
        emit f->cbPaper->activated(9);
        EXPECT_FALSE(f->edPaperWidth->isReadOnly());
        EXPECT_EQ(f->edPaperWidth->text(), S("21"));
        // Back to A4 before OK, so that the stored number is 1 and the size is again the one of
        // the list.
        f->cbPaper->setCurrentIndex(1);
        emit f->cbPaper->activated(1);
        TestEnv::SaveScreenshot(f, "pageform-page");
        QTest::mouseClick(f->btOK, Qt::LeftButton);
    });
    ASSERT_TRUE(ok);
    // OK marks the page as user paper even though a standard entry was chosen, and the width of 20
    // from the start has given way to 21.
    EXPECT_TRUE(paper.EnUserPaper());
    EXPECT_EQ(paper.PaperNum(), 1);
    EXPECT_DOUBLE_EQ(paper.PaperWidth(), 21);
    EXPECT_DOUBLE_EQ(paper.PaperHeight(), 29.7);
    // Landscape is kept as a flag of its own: width and height stay 21 by 29.7 and are not
    // exchanged.
    EXPECT_FALSE(paper.IsPortrait());
    EXPECT_DOUBLE_EQ(paper.Left(), 0.2);
    EXPECT_DOUBLE_EQ(paper.Rate(), 10);
    EXPECT_DOUBLE_EQ(paper.LineHeight(), 1);

    // Cancel gives nothing back.
    const bool cancelled = RunForm(&paper, &rpt, [](TPageForm* f) {
        f->edTop->setText(S("4"));
        f->cbPaper->setCurrentIndex(0);
        QTest::mouseClick(f->btCancel, Qt::LeftButton);
    });
    EXPECT_FALSE(cancelled);
    EXPECT_DOUBLE_EQ(paper.Top(), 1.5);
    EXPECT_EQ(paper.PaperNum(), 1);
}

// Follows the head and foot from the stored page into the memos and back. The buttons write into
// the focused memo, so each step sets the focus before it clicks.
TEST_F(PageForm, HeadAndFootTextsAndFonts)
{
    TUserDefReportBase rpt;
    TPageInfo& paper = *rpt.FPaper;
    A4(paper);
    // Two faces for the font rule: Arial is shown as 宋体, while @宋体 already has a Chinese name and
    // keeps both its name and its size of 12.
    paper.PageHead()->FontLeft()->SetName(QStringLiteral("Arial"));
    paper.PageHead()->FontMid()->SetName(S("@宋体"));
    paper.PageHead()->FontMid()->SetSize(12);
    paper.PageHead()->SetPos(100);
    paper.PageFoot()->SetMid(S("abc"));
    const bool ok = RunForm(&paper, &rpt, [](TPageForm* f) {
        f->Tabs->setCurrentWidget(f->tsHeadFoot);
        EXPECT_EQ(f->mmHeadLeft->font().family(), S("宋体"));
        EXPECT_EQ(f->mmHeadMid->font().family(), S("@宋体"));
        EXPECT_EQ(f->mmHeadMid->font().pointSize(), 12);
        // The buttons act on the memo with the focus.
        f->mmHeadLeft->setFocus();
        // The date is put in with a blank before it, even in an empty memo. The page number text
        // below comes without one.
        QTest::mouseClick(f->btDate, Qt::LeftButton);
        EXPECT_EQ(f->mmHeadLeft->toPlainText(), S(" %年%年%月%月%日%日"));
        f->mmHeadRight->setFocus();
        QTest::mouseClick(f->btPageNum, Qt::LeftButton);
        QTest::mouseClick(f->btPageCount, Qt::LeftButton);
        EXPECT_EQ(f->mmHeadRight->toPlainText(), S("第%页码%页 共%总页数%页"));
        f->mmFootMid->setFocus();
        QTest::mouseClick(f->btTime, Qt::LeftButton);
        EXPECT_EQ(f->mmFootMid->toPlainText(), S("abc %时间%"));
        f->mmFootLeft->setFocus();
        // The text already ends in a blank, so the date must not add a second.
        // QPlainTextEdit::setPlainText leaves the cursor at the start, yet the date is expected
        // after the x: the button's text goes to the end and not to the cursor.
        f->mmFootLeft->setPlainText(S("x "));
        QTest::mouseClick(f->btDate, Qt::LeftButton);
        EXPECT_EQ(f->mmFootLeft->toPlainText(), S("x %年%年%月%月%日%日"));
        // Stands in for the file dialog. The test creates no such picture, as the button only
        // wraps the path in the image mark.
        f->OnPickImageFile = [] { return QStringLiteral("/tmp/logo.bmp"); };
        f->mmFootRight->setFocus();
        QTest::mouseClick(f->btImage, Qt::LeftButton);
        EXPECT_EQ(f->mmFootRight->toPlainText(), S("[IMG=/tmp/logo.bmp]"));
        // A face without a Chinese name becomes 宋体 when the font dialog gives it.
        f->OnPickFont = [](QFont& font) {
            // The hook receives the font the memo has now and changes it in place; returning true
            // accepts it. Of the new font only the size of 14 survives, as the face is put back to
            // 宋体.
            EXPECT_EQ(font.family(), S("宋体"));
            font.setFamily(QStringLiteral("DejaVu Sans"));
            font.setPointSize(14);
            return true;
        };
        f->mmFootMid->setFocus();
        QTest::mouseClick(f->btFont, Qt::LeftButton);
        EXPECT_EQ(f->mmFootMid->font().family(), S("宋体"));
        EXPECT_EQ(f->mmFootMid->font().pointSize(), 14);
        // Nothing happens without a memo in focus.
        f->edHeadPos->setFocus();
        QTest::mouseClick(f->btPageNum, Qt::LeftButton);
        EXPECT_EQ(f->edHeadPos->text(), S("100"));
        // Position spin buttons change the copy's line at once.
        QTest::mouseClick(f->spHeadPos->UpButton(), Qt::LeftButton);
        EXPECT_EQ(f->edHeadPos->text(), S("101"));
        // Read while the form is still open: the click has changed the form's own copy, and the
        // report's page follows only with OK.
        EXPECT_EQ(f->Paper()->PageHead()->Pos(), 101);
        // Left in the edit without pressing Return, so OK itself has to deal with it; it is stored
        // as position 0.
        f->edFootPos->setText(S("x"));
        f->cbHeadLine->setCurrentIndex(2);
        TestEnv::SaveScreenshot(f, "pageform-headfoot");
        QTest::mouseClick(f->btOK, Qt::LeftButton);
    });
    ASSERT_TRUE(ok);
    const TPageHeadFootBase* head = paper.PageHead();
    // The replaced face is written back too, so OK turns the stored Arial into 宋体 although nobody
    // touched that font.
    EXPECT_EQ(head->FontLeft()->Name(), S("宋体"));
    EXPECT_EQ(head->FontMid()->Name(), S("@宋体"));
    EXPECT_EQ(head->Left(), S(" %年%年%月%月%日%日"));
    EXPECT_EQ(head->Right(), S("第%页码%页 共%总页数%页"));
    EXPECT_EQ(head->Pos(), 101);
    EXPECT_EQ(head->LineType(), 2);
    EXPECT_EQ(paper.PageFoot()->Pos(), 0);
    EXPECT_EQ(paper.PageFoot()->Mid(), S("abc %时间%"));
    EXPECT_EQ(paper.PageFoot()->FontMid()->Size(), 14);
}

// Takes the watermark through its position buttons, two refused files and a metafile, then opens
// the form a second time. Positions are tenths of a millimetre from the corner of the printable
// area, while the preview works in pixels.
TEST_F(PageForm, WatermarkPositionsAndPictures)
{
    TUserDefReportBase rpt;
    A4(*rpt.FPaper);
    // At 150 pixels an inch the picture measures 2 by 1 inch, that is 508 by 254 tenths of a
    // millimetre. The expected positions below follow from this.
    const QString png = WriteFile(QStringLiteral("mark.png"), Encoded("PNG", 300, 150));
    // The content is the same PNG as above and only the name differs, so the refusal below is
    // decided by the file's extension.
    const QString tif = WriteFile(QStringLiteral("mark.tif"), Encoded("PNG", 300, 150));
    // The extension is in capitals on purpose: it must be recognised regardless of case.
    const QString emf = WriteFile(QStringLiteral("mark.EMF"), Metafile(true));
    const QString broken = WriteFile(QStringLiteral("broken.png"), QByteArray("not a picture"));
    rpt.FWaterMarkX = 11;
    rpt.FWaterMarkY = 22;
    // Carried out of the form's callback to compare with the report after OK.
    int emfX = -1, emfY = -1;
    const bool ok = RunForm(rpt.FPaper.get(), &rpt, [&](TPageForm* f) {
        f->Tabs->setCurrentWidget(f->tsWater);
        int W, H;
        f->GetPrintSize(W, H);
        // 21 - 1.5 - 1.5 = 18 cm and 29.7 - 1.5 - 1.5 = 26.7 cm, in tenths of a millimetre.
        EXPECT_EQ(W, 1800);
        EXPECT_EQ(H, 2670);
        // Without a picture the mark measures 6 mm.
        QTest::mouseClick(f->btWaterPos[5], Qt::LeftButton);
        EXPECT_EQ(f->WaterX, 1800 - 60);
        EXPECT_EQ(f->WaterY, 2670 - 60);

        f->OnPickWaterFile = [&] { return png; };
        QTest::mouseClick(f->btWaterFile, Qt::LeftButton);
        EXPECT_EQ(f->edWaterFile->text(), png);
        EXPECT_EQ(f->edWaterFile->toolTip(), png);
        EXPECT_EQ(f->WaterX, 1800 - 60);  // choosing a file keeps the position
        EXPECT_TRUE(f->imgWater->isVisible());
        // For each button the expected position in tenths of a millimetre, then the expected place
        // in the preview. There a value from 0 up is a pixel position, -1 means centred and -2
        // means against the far edge. Buttons 0 to 2 run along the top, 3 to 5 along the bottom,
        // and 6 is the centre. For example, right is 1800 - 508 = 1292, the middle is half of
        // that, 646, and the bottom is 2670 - 254 = 2416.
        const struct {
            int button, x, y, px, py;
        } places[] = {
            {0, 0, 0, 3, 3},             {1, 646, 0, -1, 3},       {2, 1292, 0, -2, 3},     {3, 0, 2416, 3, -2},
            {4, 646, 2416, -1, -2},      {5, 1292, 2416, -2, -2},  {6, 646, 1208, -1, -1},
        };
        const int fw = f->pnPreview->width(), fh = f->pnPreview->height();
        for (const auto& p : places) {
            QTest::mouseClick(f->btWaterPos[p.button], Qt::LeftButton);
            EXPECT_EQ(f->WaterX, p.x) << p.button;
            EXPECT_EQ(f->WaterY, p.y) << p.button;
            const QLabel* img = f->imgWater;
            // Turns the codes into pixels using the real sizes of the frame and the label, so the
            // test depends on no fixed layout. Pictures at an edge keep a gap of 3 pixels from it.
            const int ex = p.px >= 0 ? p.px : p.px == -1 ? (fw - img->width()) / 2 : fw - img->width() - 3;
            const int ey = p.py >= 0 ? p.py : p.py == -1 ? (fh - img->height()) / 2 : fh - img->height() - 3;
            EXPECT_EQ(img->pos(), QPoint(ex, ey)) << p.button;
        }
        // The preview is scaled by the printable width: a picture of 508 on 1800 takes the same
        // share of the frame.
        EXPECT_EQ(f->imgWater->width(), qRound(508.0 * fw / 1800));
        TestEnv::SaveScreenshot(f, "pageform-watermark");

        // A TIFF is refused: the message, and the file and position as they were.
        f->OnPickWaterFile = [&] { return tif; };
        QTest::mouseClick(f->btWaterFile, Qt::LeftButton);
        // Exactly one message so far, which also shows that choosing the PNG raised none.
        EXPECT_EQ(prompt->Calls().size(), 1u);
        EXPECT_EQ(prompt->Calls().back().Text, S("不支持的图片格式"));
        EXPECT_EQ(f->edWaterFile->text(), png);
        // Still the centre, the last place set by the loop above.
        EXPECT_EQ(f->WaterX, 646);
        EXPECT_EQ(f->WaterY, 1208);
        // So is a file that is no picture, with a reading error.
        f->OnPickWaterFile = [&] { return broken; };
        QTest::mouseClick(f->btWaterFile, Qt::LeftButton);
        EXPECT_TRUE(prompt->Calls().back().Text.startsWith(S("图片读取失败："))) << prompt->Calls().back().Text.toStdString();
        EXPECT_EQ(f->edWaterFile->text(), png);

        // An enhanced metafile is previewed.
        f->OnPickWaterFile = [&] { return emf; };
        QTest::mouseClick(f->btWaterFile, Qt::LeftButton);
        EXPECT_EQ(f->edWaterFile->text(), emf);
        int w = 0, h = 0;
        EXPECT_TRUE(f->GetPictureSize(emf, w, h));
        // The picture counts 150 pixels an inch.
        TGraphic g;
        EXPECT_TRUE(g.LoadFromFile(emf));
        EXPECT_EQ(g.Kind(), gkMetafile);
        // An inch is 254 tenths of a millimetre, so pixels / 150 × 254 gives the unit of the
        // positions.
        EXPECT_EQ(w, qRound(g.Width() / 150.0 * 254));
        EXPECT_EQ(h, qRound(g.Height() / 150.0 * 254));
        QTest::mouseClick(f->btWaterPos[6], Qt::LeftButton);
        EXPECT_EQ(f->WaterX, (1800 - w) / 2);
        EXPECT_EQ(f->WaterY, (2670 - h) / 2);
        emfX = f->WaterX;
        emfY = f->WaterY;
        QTest::qWait(30);
        const QImage shot = f->pnPreview->grab().toImage();
        const QRect at = f->imgWater->geometry();
        // Counts the dark pixels within the label's area of the grabbed preview. A visible label
        // would not be enough, since it could be empty; some pixels darker than grey 100 show that
        // the metafile was really drawn.
        int dark = 0;
        for (int y = at.top(); y <= at.bottom(); ++y)
            for (int x = at.left(); x <= at.right(); ++x)
                dark += qGray(shot.pixel(x, y)) < 100;
        EXPECT_GT(dark, 0);
        TestEnv::SaveScreenshot(f, "pageform-emf");
        QTest::mouseClick(f->btOK, Qt::LeftButton);
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(rpt.FWaterMarkFile, emf);
    EXPECT_EQ(rpt.FWaterMarkX, emfX);
    EXPECT_EQ(rpt.FWaterMarkY, emfY);

    // Opened again, the picture stands where the position puts it.
    RunForm(rpt.FPaper.get(), &rpt, [&](TPageForm* f) {
        f->Tabs->setCurrentWidget(f->tsWater);
        EXPECT_EQ(f->WaterX, rpt.FWaterMarkX);
        EXPECT_TRUE(f->imgWater->isVisible());
        // On opening, the place comes from the stored position scaled to the frame, without the 3
        // pixel gap the buttons use.
        EXPECT_EQ(f->imgWater->pos(), QPoint(qRound(double(rpt.FWaterMarkX) / 1800 * f->pnPreview->width()),
                                             qRound(double(rpt.FWaterMarkY) / 2670 * f->pnPreview->height())));
        QTest::mouseClick(f->btCancel, Qt::LeftButton);
    });
}

// Run without a report, the form offers only the paper. Values whose controls are hidden must come
// through OK unchanged, such as the scale of 80.
TEST_F(PageForm, PaperAloneHidesTheReportControls)
{
    TPageInfo paper;
    A4(paper);
    paper.SetRate(80);
    const bool ok = RunForm(&paper, nullptr, [](TPageForm* f) {
        EXPECT_FALSE(f->Tabs->isTabVisible(1));
        EXPECT_FALSE(f->Tabs->isTabVisible(2));
        EXPECT_FALSE(f->edRate->isVisible());
        EXPECT_FALSE(f->lbHg->isVisible());
        EXPECT_FALSE(f->cbBgmy->isVisible());
        EXPECT_TRUE(f->edTop->isVisible());
        // Neither a unit nor Return: OK reads the edit's text as it stands.
        f->edTop->setText(S("2.25"));
        TestEnv::SaveScreenshot(f, "pageform-paper");
        QTest::mouseClick(f->btOK, Qt::LeftButton);
    });
    ASSERT_TRUE(ok);
    EXPECT_DOUBLE_EQ(paper.Top(), 2.25);
    EXPECT_DOUBLE_EQ(paper.Rate(), 80);
    EXPECT_TRUE(paper.EnUserPaper());
}

TEST_F(PageForm, ReportPageSetupWritesThePageSettingsFile)
{
    const QString ini = TestEnv::Root() + QStringLiteral("/App_PD.ini");
    // Set by a free function and not on the report, so the name holds both for the page setup's
    // writing and for the reading back below.
    SetPageSettingsFileName(ini);
    TUserDefReportBase rpt;
    rpt.FFileName = QStringLiteral("结算.uRpt");
    A4(*rpt.FPaper);
    // Cleared first, so that a set flag afterwards can only come from the page setup.
    rpt.SetChanged(false);
    // The hook is set by hand because PageSetupClick opens the form itself and does not go through
    // RunForm. It must therefore be cleared by hand as well.
    TPageForm::OnShown = [](TPageForm* f) {
        f->edTop->setText(S("3.5"));
        QTest::mouseClick(f->btOK, Qt::LeftButton);
    };
    EXPECT_TRUE(rpt.PageSetupClick());
    TPageForm::OnShown = nullptr;
    EXPECT_TRUE(rpt.Changed());
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Each page number has a section of its own; number 9, for instance, would be [PRINTER9].
    const QByteArray section = "[PRINTER" + QByteArray::number(rpt.GetPageNum()) + "]";
    EXPECT_TRUE(text.contains(section)) << text.toStdString();
    // A fresh object read from the same section shows that the margin went through the file and
    // not just through the report in memory.
    TPageInfo back;
    back.LoadFromFile(rpt.GetPageNum());
    EXPECT_DOUBLE_EQ(back.Top(), 3.5);
    SetPageSettingsFileName(QString());

    // Cancel writes nothing and changes nothing.
    rpt.SetChanged(false);
    TPageForm::OnShown = [](TPageForm* f) { QTest::mouseClick(f->btCancel, Qt::LeftButton); };
    EXPECT_FALSE(rpt.PageSetupClick());
    TPageForm::OnShown = nullptr;
    EXPECT_FALSE(rpt.Changed());
}

TEST_F(PageForm, AnOddPaperNumberAndAPageWithoutRoom)
{
    TUserDefReportBase rpt;
    A4(*rpt.FPaper);
    // No entry of the list has this number. Unlike in the first test, the stored width of 20 must
    // then be shown and kept, because no standard size can replace it.
    rpt.FPaper->SetPaperNum(-1);
    rpt.FPaper->SetPaperWidth(20);
    // Margins of 12 + 12 = 24 cm on a paper 20 cm wide leave a printable width of -4 cm.
    rpt.FPaper->SetLeft(12);
    rpt.FPaper->SetRight(12);
    rpt.FWaterMarkFile = WriteFile(QStringLiteral("mark.png"), Encoded("PNG", 30, 30));
    rpt.FWaterMarkX = 500;
    const bool ok = RunForm(rpt.FPaper.get(), &rpt, [](TPageForm* f) {
        // A number outside the list is a user paper of the stored size.
        EXPECT_EQ(f->cbPaper->currentIndex(), 9);
        EXPECT_EQ(f->edPaperWidth->text(), S("20"));
        EXPECT_FALSE(f->edPaperWidth->isReadOnly());
        // Without a printable width the picture stands in the corner; the position is kept.
        f->Tabs->setCurrentWidget(f->tsWater);
        int W, H;
        f->GetPrintSize(W, H);
        EXPECT_LT(W, 0);
        EXPECT_TRUE(f->imgWater->isVisible());
        // Scaling the position of 500 by a negative width would put the picture outside the frame,
        // so it stands at the 3 pixel gap of the top left corner.
        EXPECT_EQ(f->imgWater->pos(), QPoint(3, 3));
        EXPECT_EQ(f->WaterX, 500);
        QTest::mouseClick(f->btOK, Qt::LeftButton);
    });
    ASSERT_TRUE(ok);
    // OK stores the index of the user paper in place of the odd -1, while size and watermark
    // position stay as they were.
    EXPECT_EQ(rpt.FPaper->PaperNum(), 9);
    EXPECT_DOUBLE_EQ(rpt.FPaper->PaperWidth(), 20);
    EXPECT_EQ(rpt.FWaterMarkX, 500);
}
