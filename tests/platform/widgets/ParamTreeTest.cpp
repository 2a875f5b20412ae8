/*
 * Checks how parameter node markup is read: caption, key, hint, kind, value and toggle choices. It
 * also checks that ReplaceParamNodeValue writes a typed value without breaking the markup.
 * TParamTreeModel keeps node texts by index, finds values by key, and calls OnParamChanged only
 * for user edits and toggles, never for SetValueByKey. TParamTreeWidget shows the model as a
 * two-column tree, passes item edits and clicks back into the model, and must fit a narrow panel.
 */
#include "platform/widgets/ParamTreeWidget.h"
#include "tests/support/QtAppGuard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>

namespace {

// The root markup has no anchor, so its node has no key.
const std::string kRoot =
    R"x(<p bgcolor="#F5F8FA" bgcolorto="#FFFFFF"><FONT size="10" face="Arial"><B> Axes: </B></FONT></p>)x";
// In these node texts the anchor's href is the key, its class is the kind and its text is the
// value. The hint attribute runs straight into class with no space, and the parser must still
// split them.
const std::string kEdit =
    R"x(<p bgcolor="#F5F8FA" bgcolorto="#FFFFFF"><FONT size="10" face="Arial">StepsPerMM: <a href="StepsPerMM" )x"
    R"x(hint="How many motor steps to move axis by 1mm ?"class="EDIT">400.000</a></FONT></p>)x";
// The props list, split on '|', gives the values a toggle steps through.
const std::string kToggle =
    R"x(<p bgcolor="#F5F8FA" bgcolorto="#FFFFFF"><FONT size="10" face="Arial">HomeDirectionY: <a href="HomeDirectionY" )x"
    R"x(hint="Home Direction Y (1 is positive, -1 is negative)"class="TOGGLE" props="-1|1">-1</a></FONT></p>)x";

TEST(ParamNodeText, Parts) {
    const auto root = ParseParamNodeText(kRoot);
    // Surrounding spaces are trimmed, so " Axes: " becomes "Axes:".
    EXPECT_EQ(root.caption, "Axes:");
    EXPECT_TRUE(root.key.empty());

    const auto edit = ParseParamNodeText(kEdit);
    EXPECT_EQ(edit.caption, "StepsPerMM:");
    EXPECT_EQ(edit.key, "StepsPerMM");
    EXPECT_EQ(edit.hint, "How many motor steps to move axis by 1mm ?");
    EXPECT_EQ(edit.kind, "EDIT");
    EXPECT_EQ(edit.value, "400.000");

    const auto toggle = ParseParamNodeText(kToggle);
    EXPECT_EQ(toggle.kind, "TOGGLE");
    EXPECT_EQ(ParamNodeChoices(toggle), (std::vector<std::string>{"-1", "1"}));
    EXPECT_EQ(toggle.value, "-1");

    // A typed value never breaks the markup and reads back as typed.
    const auto text = ReplaceParamNodeValue(kEdit, "1<2&3</a>");
    EXPECT_EQ(ParseParamNodeText(text).value, "1<2&3</a>");
    // Rewriting the value leaves the other attributes as they were.
    EXPECT_EQ(ParseParamNodeText(text).hint, edit.hint);
}

// Records one OnParamChanged call: the node index, the new value, the old value and the key.
struct Change {
    int node;
    std::string value, old, key;
};

TEST(ParamTreeModel, ValuesByKeyAndChangeEvent) {
    TParamTreeModel model;
    std::vector<Change> changes;
    model.OnParamChanged = [&](int node, const std::string& v, const std::string& o, const std::string& k) {
        changes.push_back({node, v, o, k});
    };
    const int root = model.AddRoot(kRoot);
    const int edit = model.AddChild(root, kEdit);
    const int toggle = model.AddChild(root, kToggle);
    // A parent index that names no node is refused with -1, and nothing is added.
    EXPECT_EQ(model.AddChild(99, kEdit), -1);

    EXPECT_EQ(model.GetValueByKey("StepsPerMM"), "400.000");
    EXPECT_EQ(model.GetValueByKey("Nothing"), "");
    EXPECT_TRUE(model.SetValueByKey("StepsPerMM", "40.000")); // by the program: no event
    EXPECT_FALSE(model.SetValueByKey("Nothing", "1"));
    EXPECT_TRUE(changes.empty());

    // The old value reported is "40.000", the value SetValueByKey left, because that call changed
    // the value without raising an event.
    EXPECT_TRUE(model.EditValue(edit, "41"));
    EXPECT_FALSE(model.EditValue(edit, "41")); // unchanged: no event
    EXPECT_FALSE(model.EditValue(root, "x"));
    // Toggling steps through the props "-1|1": from -1 to 1, then back to -1.
    EXPECT_TRUE(model.ToggleValue(toggle));
    EXPECT_TRUE(model.ToggleValue(toggle));
    EXPECT_FALSE(model.ToggleValue(edit));
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].node, edit);
    EXPECT_EQ(changes[0].value, "41");
    EXPECT_EQ(changes[0].old, "40.000");
    EXPECT_EQ(changes[0].key, "StepsPerMM");
    EXPECT_EQ(changes[1].value, "1");
    EXPECT_EQ(changes[2].value, "-1");
    // After two toggles the value is back to -1, and the stored text equals the original markup
    // exactly.
    EXPECT_EQ(model.Nodes()[static_cast<size_t>(toggle)].text, kToggle);
}

TEST(ParamTreeWidget, ShowsRowsAndTakesEdits) {
    TQtAppGuard<QApplication> app;

    TParamTreeWidget tree;
    std::vector<Change> changes;
    tree.Model().OnParamChanged = [&](int node, const std::string& v, const std::string& o, const std::string& k) {
        changes.push_back({node, v, o, k});
    };
    const int root = tree.AddRoot(kRoot);
    const int edit = tree.AddChild(root, kEdit);
    const int toggle = tree.AddChild(root, kToggle);
    tree.show();

    ASSERT_EQ(tree.topLevelItemCount(), 1);
    EXPECT_EQ(tree.topLevelItem(0)->text(0).toStdString(), "Axes:");
    EXPECT_EQ(tree.topLevelItem(0)->childCount(), 2);
    // Column 0 shows the caption, column 1 the value, and the value cell's tooltip is the hint.
    QTreeWidgetItem* editItem = tree.ItemOf(edit);
    EXPECT_EQ(editItem->text(0).toStdString(), "StepsPerMM:");
    EXPECT_EQ(editItem->text(1).toStdString(), "400.000");
    EXPECT_EQ(editItem->toolTip(1).toStdString(), "How many motor steps to move axis by 1mm ?");

    tree.SetValueByKey("StepsPerMM", "40.000");
    EXPECT_EQ(editItem->text(1).toStdString(), "40.000");
    EXPECT_TRUE(changes.empty());

    // Changing the item text is enough for the model to take the value and raise the event, with
    // "40.000" as the old value.
    editItem->setText(1, "41.5"); // what the line edit commits
    EXPECT_EQ(tree.GetValueByKey("StepsPerMM"), "41.5");
    // A click on the value column of a toggle node steps it from -1 to 1.
    emit tree.itemClicked(tree.ItemOf(toggle), 1);
    EXPECT_EQ(tree.ItemOf(toggle)->text(1).toStdString(), "1");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].old, "40.000");
    EXPECT_EQ(changes[1].key, "HomeDirectionY");

    // Clear empties both the tree and the model, so key lookups find nothing afterwards.
    tree.Clear();
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    EXPECT_EQ(tree.GetValueByKey("StepsPerMM"), "");
}

TEST(ParamTreeWidget, FitsItsPanelWithoutAHorizontalScrollBar) {
    TQtAppGuard<QApplication> app;

    TParamTreeWidget tree;
    const int root = tree.AddRoot(kRoot);
    for (const char* row : {"HomeSpeedQuick", "TravelXNegative", "MaxContourAngle"}) {
        const std::string text = std::string(R"x(<FONT size="10" face="Arial">)x") + row + R"x(: <a href=")x" + row +
                                 R"x(" hint="" class="EDIT">-330.000</a></FONT>)x";
        tree.AddChild(root, text);
    }
    tree.resize(250, 200); // as wide as the window's left column
    tree.show();
    QApplication::processEvents();

    EXPECT_EQ(tree.horizontalScrollBar()->maximum(), 0);
    // The values still show in full beside their captions.
    const QTreeWidgetItem* row = tree.topLevelItem(0)->child(1);
    EXPECT_GE(tree.columnWidth(1), tree.fontMetrics().horizontalAdvance(row->text(1)));
}

} // namespace
