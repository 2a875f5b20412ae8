#include "platform/html/TmsHtml.h"
#include "platform/widgets/HtmlLabel.h"
#include "platform/widgets/HtmlListDelegate.h"
#include "platform/widgets/Lamp.h"
#include "platform/widgets/MenuToolButton.h"
#include "platform/widgets/NavBar.h"

#include "tests/support/QtAppGuard.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

// The application comes before the fixture's widgets and goes after them.
class NavBarTest : public ::testing::Test, private TQtAppGuard<QApplication> {
protected:
    void SetUp() override {
        for (const char* caption : {"Control and Status", "Program List", "Parameters", "Debug"}) {
            auto* page = new QWidget;
            pages.push_back(page);
            bar.addPanel(caption, page);
        }
        bar.resize(260, 500);
        bar.show();
    }

    TNavBar bar;
    std::vector<QWidget*> pages;
};

TEST_F(NavBarTest, CaptionButtonsSwitchPanelsAndTheStripFollows) {
    EXPECT_EQ(bar.activePanel(), 0);
    EXPECT_EQ(bar.captionStrip()->text(), "Control and Status");
    int changed = 0;
    QObject::connect(&bar, &TNavBar::activePanelChanged, [&] { ++changed; });

    bar.panelButton(1)->click();
    EXPECT_EQ(bar.activePanel(), 1);
    EXPECT_EQ(bar.captionStrip()->text(), "Program List");
    EXPECT_TRUE(pages[1]->isVisible());
    EXPECT_FALSE(pages[0]->isVisible());
    // A checked caption button clicked again keeps its panel (the buttons are exclusive).
    bar.panelButton(1)->click();
    EXPECT_TRUE(bar.panelButton(1)->isChecked());
    EXPECT_EQ(changed, 1);

    bar.setActivePanel(3);
    EXPECT_TRUE(bar.panelButton(3)->isChecked());
    EXPECT_FALSE(bar.panelButton(1)->isChecked());
    for (int outside : {-1, 4}) {
        bar.setActivePanel(outside);
        EXPECT_EQ(bar.activePanel(), 3) << outside;
    }
    EXPECT_EQ(changed, 2);
}

TEST_F(NavBarTest, HiddenTabsKeepTheirPanels) {
    bar.setActivePanel(2);
    bar.setPanelTabVisible(2, false);
    bar.setPanelTabVisible(3, false);
    EXPECT_FALSE(bar.panelTabVisible(2));
    EXPECT_FALSE(bar.panelTabVisible(3));
    EXPECT_TRUE(bar.panelTabVisible(0));
    EXPECT_FALSE(bar.panelButton(3)->isVisible());
    EXPECT_EQ(bar.activePanel(), 2); // hiding a tab does not switch away from its panel
    bar.setActivePanel(0);
    bar.setPanelTabVisible(3, true);
    EXPECT_TRUE(bar.panelButton(3)->isVisible());
    EXPECT_FALSE(bar.panelTabVisible(7));
}

TEST(Lamp, ShowsItsColourAndSaysItsStateInWords) {
    const TQtAppGuard<QApplication> app;
    TLamp lamp(nullptr, Qt::red);
    lamp.resize(18, 18);
    EXPECT_EQ(lamp.accessibleDescription(), "off");
    lamp.setStateTexts("the machine is homed", "the machine is not homed");
    EXPECT_EQ(lamp.accessibleDescription(), "off: the machine is not homed");
    const QColor green(0, 202, 0);
    lamp.setColor(green);
    EXPECT_EQ(lamp.color(), green);
    EXPECT_TRUE(lamp.isOn());
    EXPECT_EQ(lamp.accessibleDescription(), "on: the machine is homed");
    // What assistive technology reads.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&lamp);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Description), "on: the machine is homed");
    const QImage shot = lamp.grab().toImage();
    // The disc is shaded, so its middle shows the colour's hue, not necessarily its exact value.
    EXPECT_EQ(shot.pixelColor(11, 11).hue(), green.hue());
    EXPECT_GT(shot.pixelColor(11, 11).saturation(), 200);
    EXPECT_NE(shot.pixelColor(0, 0), green); // the corner lies outside the disc

    // A lamp its owner hides (the jog lamp between jogs) is off, whatever its colour; one inside a
    // panel that is not shown yet keeps its state.
    lamp.hide();
    EXPECT_EQ(accessible->text(QAccessible::Description), "off: the machine is not homed");
    lamp.show();
    EXPECT_EQ(lamp.accessibleDescription(), "on: the machine is homed");
    QWidget panel;
    TLamp inside(&panel, green);
    EXPECT_TRUE(inside.isOn());
    inside.setOnColor(Qt::yellow);
    EXPECT_FALSE(inside.isOn());
}

// A tool button with a main action and a drop-down: assistive technology can press it like any
// push button, and still open its menu.
TEST(MenuToolButton, CanBePressedAndOffersItsMenu) {
    const TQtAppGuard<QApplication> app;
    QMenu menu;
    menu.addAction("Clear All Programs");
    TMenuToolButton button;
    button.setText("Add &CNC");
    button.setMenu(&menu);
    EXPECT_EQ(button.popupMode(), QToolButton::MenuButtonPopup);
    int pressed = 0;
    QObject::connect(&button, &QToolButton::clicked, [&] { ++pressed; });

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::PushButton);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Add CNC");
    EXPECT_TRUE(accessible->state().hasPopup);
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    const QStringList names = actions->actionNames();
    EXPECT_EQ(names.count(QAccessibleActionInterface::pressAction()), 1) << names.join(",").toStdString();
    EXPECT_EQ(names.count(QAccessibleActionInterface::showMenuAction()), 1) << names.join(",").toStdString();
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pressed, 1);

    // Disabled, it offers nothing to press.
    button.setEnabled(false);
    EXPECT_FALSE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pressed, 1);
}

TEST(HtmlLabel, KeepsTheDialectAndShowsRichText) {
    const TQtAppGuard<QApplication> app;
    const std::string mode = "Mode: <FONT color=\"#FFFFFF\" bgcolor=\"#FF3010\" face=\"Arial\"> Stationary </FONT>";
    THtmlLabel label(mode);
    EXPECT_EQ(label.HTMLText(), mode);
    EXPECT_EQ(label.PlainText(), "Mode:  Stationary ");
    EXPECT_EQ(label.accessibleName(), "Mode:  Stationary ");
    EXPECT_EQ(label.text().toStdString(), TmsHtmlToQt(mode));
    label.resize(200, 24);
    const QImage shot = label.grab().toImage();
    bool badge = false;
    for (int x = 0; x < shot.width() && !badge; ++x)
        for (int y = 0; y < shot.height() && !badge; ++y) badge = shot.pixelColor(x, y) == QColor(0xFF, 0x30, 0x10);
    EXPECT_TRUE(badge) << "the badge's background was not drawn";
}

TEST(HtmlListDelegate, ItemsShowTheirPictureAndIndentedText) {
    const TQtAppGuard<QApplication> app;
    QImage mark(16, 16, QImage::Format_RGB32);
    mark.fill(QColor(0, 200, 0));
    RegisterHtmlPicture("delegate-test-mark", mark);
    QListWidget list;
    list.setItemDelegate(new THtmlListDelegate(&list));
    list.resize(200, 80);
    auto* item = new QListWidgetItem(&list);
    const std::string html = "<IMG src=\"delegate-test-mark\" align=\"middle\"><ind x=\"40\"><B>board.fnc</B>";
    SetHtmlItemText(*item, html);
    // The dialect text is kept; readers and searches get the plain text.
    EXPECT_EQ(HtmlItemText(*item), html);
    EXPECT_EQ(item->text(), "board.fnc");
    const QRect rect = list.visualItemRect(item);
    EXPECT_GE(rect.height(), 16);
    const QImage image = list.viewport()->grab().toImage();
    // The picture at the start of the row, and no text drawn in the indent after it.
    const int middle = rect.center().y();
    int green = 0, dark = 0;
    for (int x = rect.left(); x < rect.left() + 24; ++x) green += image.pixelColor(x, middle) == QColor(0, 200, 0);
    for (int x = rect.left() + 24; x < rect.left() + 38; ++x)
        for (int y = rect.top(); y <= rect.bottom(); ++y) dark += image.pixelColor(x, y).lightness() < 100;
    EXPECT_GE(green, 10);
    EXPECT_EQ(dark, 0);
    // The text follows the indent.
    int text = 0;
    for (int x = rect.left() + 40; x < rect.right(); ++x)
        for (int y = rect.top(); y <= rect.bottom(); ++y) text += image.pixelColor(x, y).lightness() < 100;
    EXPECT_GT(text, 10);
}

} // namespace
