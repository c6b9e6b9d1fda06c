// qzprint's preview and the dialogs of Qt's own it opens (printing, page
// setup) speak Chinese: the program loads Qt's Chinese catalogue itself.
#include "QzprintRun.h"
#include "TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Every text a user reads in a window: labels, buttons, group titles, list entries, the title.
QStringList ShownTexts(QWidget* w)
{
    QStringList texts{w->windowTitle()};
    for (auto* l : w->findChildren<QLabel*>())
        if (l->isVisible())
            texts << l->text();
    for (auto* b : w->findChildren<QAbstractButton*>())
        if (b->isVisible())
            texts << b->text();
    for (auto* g : w->findChildren<QGroupBox*>())
        if (g->isVisible())
            texts << g->title();
    for (auto* c : w->findChildren<QComboBox*>())
        for (int i = 0; i < c->count(); ++i)
            texts << c->itemText(i);
    texts.removeAll(QString());
    return texts;
}

// English words of Qt's print dialogs that its Chinese catalogue translates.
QStringList EnglishIn(const QStringList& texts)
{
    static const char* const words[] = {"Print to File (PDF)", "Options >>", "Portrait", "Landscape", "Orientation",
                                        "Margins", "Paper", "Printer", "Copies", "Cancel", "Properties", "Print",
                                        "Export to PDF", "Save", "File name", "Look in", "Files of type"};
    QStringList found;
    for (const QString& t : texts)
        for (const char* w : words)
            if (t.contains(QLatin1String(w)))
                found << t;
    return found;
}

// The modal dialog of type T once it is shown (other than the one given),
// then act on it; polls until then.
template <class T>
void WhenModal(std::function<void(T*)> act, QWidget* other = nullptr)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act, other] {
        if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget()); d && d != other && d->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(d);
        }
    });
    timer->start(50);
}

// The preview's tool-bar action of Qt's text SOURCE, as the running program shows it.
QAction* PreviewAction(QPrintPreviewDialog* d, const char* source)
{
    const QString shown = QCoreApplication::translate("QPrintPreviewDialog", source);
    for (QAction* a : d->findChildren<QAction*>())
        if (a->text() == shown)
            return a;
    return nullptr;
}

TEST(QzprintDialogs, PreviewPrintAndPageSetupDialogsSpeakChinese)
{
    QStringList printTexts, setupTexts, previewActions;
    bool printSeen = false, setupSeen = false, printDialog = false;
    WhenModal<QPrintPreviewDialog>([&](QPrintPreviewDialog* preview) {
        for (QAction* a : preview->findChildren<QAction*>())
            if (!a->text().isEmpty())
                previewActions << a->text();
        QAction* setup = PreviewAction(preview, "Page setup");
        QAction* print = PreviewAction(preview, "Print");
        if (!setup || !print) {
            ADD_FAILURE() << "no page setup or print action";
            preview->reject();
            return;
        }
        WhenModal<QPageSetupDialog>([&](QPageSetupDialog* d) {
            QTest::qWait(200);
            setupSeen = true;
            setupTexts = ShownTexts(d);
            TestEnv::SaveScreenshot(d, QStringLiteral("qzprint-page-setup"));
            d->reject();
            // "Print": the print dialog, or, with no printer on the machine, the
            // save dialog of the PDF file the preview prints to
            WhenModal<QDialog>(
                [&](QDialog* p) {
                    QTest::qWait(200);
                    printSeen = true;
                    printDialog = qobject_cast<QPrintDialog*>(p) != nullptr;
                    printTexts = ShownTexts(p);
                    if (auto* f = qobject_cast<QFileDialog*>(p))
                        printTexts << f->labelText(QFileDialog::Accept) << f->labelText(QFileDialog::Reject)
                                   << f->labelText(QFileDialog::FileName) << f->labelText(QFileDialog::LookIn)
                                   << f->labelText(QFileDialog::FileType);
                    TestEnv::SaveScreenshot(p, QStringLiteral("qzprint-print-dialog"));
                    p->reject();
                    QTimer::singleShot(100, preview, &QDialog::reject);
                },
                preview);
            QTimer::singleShot(0, print, &QAction::trigger);
        });
        QTimer::singleShot(0, setup, &QAction::trigger);
    });
    EXPECT_EQ(QzprintRun({QStringLiteral("preview"), QStringLiteral("--libdir"), QStringLiteral(SAMPLE_PRINT_DIR),
                          QStringLiteral("--type"), QStringLiteral("1")}),
              0);
    ASSERT_TRUE(setupSeen);
    ASSERT_TRUE(printSeen);
    EXPECT_EQ(EnglishIn(setupTexts).join(QLatin1Char('|')).toStdString(), "") << setupTexts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(setupTexts.contains(QStringLiteral("纵向"))) << setupTexts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(EnglishIn(printTexts).join(QLatin1Char('|')).toStdString(), "") << printTexts.join(QLatin1Char('|')).toStdString();
    if (printDialog)
        EXPECT_TRUE(printTexts.join(QLatin1Char('|')).contains(QStringLiteral("打印到文件")))
            << printTexts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(EnglishIn(previewActions).join(QLatin1Char('|')).toStdString(), "") << previewActions.join(QLatin1Char('|')).toStdString();
}

} // namespace
