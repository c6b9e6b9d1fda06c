// Waiting for a condition under the event loop inside GoogleTest (QtTest's
// QTRY macros report to QtTest, not to GoogleTest).
#pragma once

#include <QTest>
#include <gtest/gtest.h>

#define WAIT_TRUE(expr) EXPECT_TRUE(QTest::qWaitFor([&] { return bool(expr); }, 5000)) << #expr
#define ASSERT_WAIT_TRUE(expr) ASSERT_TRUE(QTest::qWaitFor([&] { return bool(expr); }, 5000)) << #expr
