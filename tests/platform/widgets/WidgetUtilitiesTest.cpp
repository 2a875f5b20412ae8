/*
 * Checks EnableChildControls on a small widget tree, and the stretched bitmap drawing in both its
 * copy and AND forms, on an 8×8 red target.
 */
#include "platform/widgets/WidgetUtilities.h"
#include "tests/support/QtAppGuard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

TEST(WidgetUtilities, EnablesDirectChildrenOnly) {
    TQtAppGuard<QApplication> app;
    QWidget panel;
    auto* child = new QWidget(&panel);
    auto* grandchild = new QWidget(child);
    grandchild->setEnabled(false);
    // Only direct children are switched. The grandchild keeps its own disabled flag, and a null
    // panel is accepted.
    EnableChildControls(&panel, false);
    EXPECT_FALSE(child->isEnabled());
    EnableChildControls(&panel, true);
    EXPECT_TRUE(child->isEnabled());
    EXPECT_FALSE(grandchild->isEnabled()); // its own flag untouched
    EnableChildControls(nullptr, true);
}

TEST(WidgetUtilities, StretchesBitmapsByCopyOrAnd) {
    QImage bitmap(2, 2, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    bitmap.setPixel(0, 0, qRgb(0, 0, 0));

    QImage target(8, 8, QImage::Format_RGB32);
    target.fill(qRgb(200, 0, 0));
    {
        QPainter painter(&target);
        // The 2×2 bitmap stretched over 8×8 gives each source pixel a 4×4 block. Under AND, white
        // leaves red as it is and black gives black.
        DrawBitmapStretchedAnd(painter, QRect(0, 0, 8, 8), bitmap);
    }
    EXPECT_EQ(target.pixel(7, 7), qRgb(200, 0, 0)); // white AND red stays red
    EXPECT_EQ(target.pixel(0, 0), qRgb(0, 0, 0));   // black darkens

    target.fill(qRgb(200, 0, 0));
    {
        QPainter painter(&target);
        // Stretched over the 4×4 rectangle at (4,4), each source pixel covers 2×2. So (7,7) comes
        // from the white pixel (1,1), and (4,4) comes from the black pixel (0,0).
        DrawBitmapStretched(painter, QRect(4, 4, 4, 4), bitmap);
    }
    EXPECT_EQ(target.pixel(7, 7), qRgb(255, 255, 255)); // copied
    EXPECT_EQ(target.pixel(4, 4), qRgb(0, 0, 0));
    EXPECT_EQ(target.pixel(3, 3), qRgb(200, 0, 0)); // outside the rectangle untouched
}
