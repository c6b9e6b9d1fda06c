// Proves the GUI test path: a real window under Xvfb, driven by QTest, and a screenshot.
#include "TestEnv.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

// Builds a window whose button copies the typed text into a label, works it with simulated keys
// and clicks, then saves its picture and checks that for size and content.
TEST(GuiSmoke, WindowRespondsAndScreenshotShowsIt)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "not on the Xvfb display";
    QWidget w;
    auto* edit = new QLineEdit(&w);
    auto* button = new QPushButton(QStringLiteral("确定"), &w);
    auto* label = new QLabel(&w);
    auto* lay = new QVBoxLayout(&w);
    lay->addWidget(edit);
    lay->addWidget(button);
    lay->addWidget(label);
    QObject::connect(button, &QPushButton::clicked, [&] { label->setText(QStringLiteral("你好, ") + edit->text()); });
    w.resize(320, 160);
    w.show();
    // Input and picture both need the window on the display, so the test stops here if it does not
    // appear within a minute.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));

    QTest::keyClicks(edit, QStringLiteral("Korvane"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(label->text(), QStringLiteral("你好, Korvane"));

    const QString path = TestEnv::SaveScreenshot(&w, QStringLiteral("gui-smoke"));
    ASSERT_FALSE(path.isEmpty());
    QImage shot(path);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 300);
    // The window is not blank: more than one colour is on it.
    const QRgb first = shot.pixel(0, 0);
    bool varied = false;
    // Every third pixel in each direction is compared with the corner, and both loops end at the
    // first difference.
    for (int y = 0; y < shot.height() && !varied; y += 3)
        for (int x = 0; x < shot.width() && !varied; x += 3)
            varied = shot.pixel(x, y) != first;
    EXPECT_TRUE(varied);
}
