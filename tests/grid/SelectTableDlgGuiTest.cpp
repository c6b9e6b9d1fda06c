// The table-selection dialog as a user meets it: the registered kinds and the
// templates found in the template folder (names lower-cased, a broken file
// left out), a live preview of each, and the names it refuses.
#include "DatapageEnv.h"
#include "Doc.h"
#include "Mbsm.h"
#include "Prompt.h"
#include "RecPage.h"
#include "SelectTableDlg.h"
#include "StorageFileMan.h"
#include "SysDir.h"
#include "TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>

namespace {

QTreeWidgetItem* TopNode(QTreeWidget* tree, const QString& text)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == text)
            return tree->topLevelItem(i);
    return nullptr;
}

void SetText(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Runs steps once the dialog is the modal window (its constructor already processes events while it searches).
void OnDialog(std::function<void(TSelectTableDlg*)> steps)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, steps] {
        auto* dlg = dynamic_cast<TSelectTableDlg*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        poll->stop();
        poll->deleteLater();
        steps(dlg);
        if (dlg->isVisible())
            dlg->reject();  // a failed step must not leave the modal loop running
    });
    poll->start(20);
}

} // namespace

TEST(SelectTableDlg, KindsTemplatesPreviewAndRefusedNames)
{
    RegisterStorageServices();
    InitDatapageUnit();
    TTreeTestPage::Register();
    const QString mb = QDir(TestEnv::Root()).filePath(QStringLiteral("mb"));
    QDir().mkpath(mb);
    SysDir().SetMbDef(mb + u'/');
    {
        TTreeTestPage tpl;
        tpl.TableName = QStringLiteral("季度");
        tpl.Head.Name = QStringLiteral("季度表");
        tpl.Add(QStringLiteral("第一行"), 1);
        ASSERT_TRUE(SaveMbFile(&tpl, mb + QStringLiteral("/Q1.MBT"), QStringLiteral("一季度模板")));
        QFile junk(mb + QStringLiteral("/junk.MBT"));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("not a template");
    }
    TDoc doc;
    auto* existing = new TTreeTestPage;
    existing->TableName = QStringLiteral("List");
    doc.AddTable(existing);
    TScopedPrompt prompt;

    bool ran = false;
    OnDialog([&](TSelectTableDlg* dlg) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg, 60000));
        ran = true;
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("选择添加表格"));
        EXPECT_EQ(dlg->size(), QSize(469, 331));
        QTreeWidget* tree = dlg->TreeView1;
        EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));  // the first node is chosen on showing
        QTreeWidgetItem* kind = TopNode(tree, QStringLiteral("树形测试表"));
        ASSERT_NE(kind, nullptr);
        // The template sits under its kind, its name lower-cased; the broken file is left out.
        ASSERT_EQ(kind->childCount(), 1);
        QTreeWidgetItem* tpl = kind->child(0);
        EXPECT_EQ(tpl->text(0), QStringLiteral("q1"));
        EXPECT_EQ(TopNode(tree, QStringLiteral("junk")), nullptr);

        tree->setCurrentItem(kind);
        ASSERT_NE(dlg->Preview(), nullptr);
        EXPECT_EQ(dlg->Preview()->ClassName(), QStringLiteral("TTreeTestPage"));
        EXPECT_EQ(dlg->SM->text(), QStringLiteral("基本表格"));
        tree->setCurrentItem(tpl);
        ASSERT_NE(dlg->Preview(), nullptr);
        EXPECT_EQ(dlg->SM->text(), QStringLiteral("一季度模板"));
        EXPECT_EQ(dlg->TableName->text(), QStringLiteral("季度"));
        EXPECT_EQ(dlg->DspLabel->text(), QStringLiteral("季度表"));
        QWidget* view = dlg->Preview()->View();
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(view->parentWidget(), dlg->PanelView);
        QTest::qWait(50);
        TestEnv::SaveScreenshot(dlg, QStringLiteral("select-table-dialog"));

        // Refused: an empty name, no node, a name that differs only in case and blanks.
        SetText(dlg->TableName, QStringLiteral("  "));
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        tree->setCurrentItem(nullptr);
        EXPECT_EQ(dlg->Preview(), nullptr);
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        tree->setCurrentItem(tpl);
        SetText(dlg->TableName, QStringLiteral(" list "));
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        EXPECT_TRUE(dlg->isVisible());
        std::vector<QString> texts;
        for (const auto& c : prompt->Calls())
            texts.push_back(c.Text);
        EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("未定义表格名称"), QStringLiteral("未选择表格"),
                                               QStringLiteral("表格名称重复")}));
        SetText(dlg->TableName, QStringLiteral(" new1 "));
        SetText(dlg->DspLabel, QStringLiteral(" 新表 "));
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    QString file, name, label;
    const TClassInfo* cls = SelectNewTable(&doc, file, name, label);
    ASSERT_TRUE(ran);
    ASSERT_EQ(cls, TTreeTestPage::StaticClass());
    EXPECT_EQ(file, mb + QStringLiteral("/Q1.MBT"));
    EXPECT_EQ(name, QStringLiteral("NEW1"));
    EXPECT_EQ(label, QStringLiteral("新表"));

    // Cancel leaves the outputs alone.
    OnDialog([](TSelectTableDlg* dlg) {
        QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
    });
    EXPECT_EQ(SelectNewTable(&doc, file, name, label), nullptr);
    EXPECT_EQ(name, QStringLiteral("NEW1"));
}
