// The sample_project program's own run under Xvfb: it writes the sample,
// opens the batch print dialog on it, and the save dialog Qt makes for the
// dialog's PDF export speaks Chinese.
#include "SampleProjectRun.h"

#include "BatchOutputDlgs.h"
#include "PringRptDlg.h"
#include "TestEnv.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
QString S(const char* t) { return QString::fromUtf8(t); }
}  // namespace

TEST(SampleProjectShow, QtsOwnDialogsSpeakChinese)
{
    const QString dir = TestEnv::Root() + S("/lib");
    ASSERT_EQ(SampleProjectRun({dir}), 0);
    const QString project = dir + S("/示例工程.iOqx");
    ASSERT_TRUE(QFileInfo::exists(project));

    struct {
        bool Asked = false;
        QString Cancel, LookIn, FileType;
    } shown;
    SetBatchDialogHook([&](QDialog& d) {
        auto* f = qobject_cast<QFileDialog*>(&d);
        ASSERT_NE(f, nullptr) << d.metaObject()->className();
        shown.Asked = true;
        auto* box = f->findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
        shown.Cancel = box->button(QDialogButtonBox::Cancel)->text();
        shown.LookIn = f->labelText(QFileDialog::LookIn);
        shown.FileType = f->labelText(QFileDialog::FileType);
        TestEnv::SaveScreenshot(f, QStringLiteral("sample_project_save_dialog"));
        // left open: the export is cancelled
    });
    // Once the program's dialog is up: export the checked reports to PDF, then quit.
    bool opened = false;
    int exportButtons = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<TPringRptDlg*>(QApplication::activeModalWidget());
        if (!dlg || opened)
            return;
        opened = true;
        poll.stop();
        ASSERT_TRUE(dlg->btnSavePDF->isEnabled());
        // One "导出选中" on the bar; the PDF export is in its menu.
        for (QToolButton* b : dlg->findChildren<QToolButton*>())
            if (b->isVisible() && b->text() == S("导出选中"))
                ++exportButtons;
        ASSERT_TRUE(dlg->SaveExcel->menu());
        for (QAction* a : dlg->SaveExcel->menu()->actions())
            if (a->text() == S("导出为PDF格式"))
                a->trigger();
        dlg->QuitBtn->click();
    });
    poll.start(50);
    // Nothing left hanging if the dialog never shows.
    QTimer::singleShot(120000, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    EXPECT_EQ(SampleProjectRun({S("--show"), project}), 0);
    SetBatchDialogHook(nullptr);
    ASSERT_TRUE(opened);
    EXPECT_EQ(exportButtons, 1);
    ASSERT_TRUE(shown.Asked);
    EXPECT_EQ(shown.Cancel.toStdString(), "取消");
    EXPECT_EQ(shown.LookIn.toStdString(), "查找范围：");
    EXPECT_EQ(shown.FileType.toStdString(), "文件类型：");
}
