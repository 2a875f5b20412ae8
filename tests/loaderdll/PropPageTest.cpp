/*
 * Tests the property page against a fake control. SetUp fills the fake project, creates the page,
 * binds it to the control and keeps its widget. Each test then finds child widgets by numeric
 * object names, reads or edits them, and calls Apply. It checks what reached the project and which
 * messages the recording UI captured.
 */
#include "FakeProject.h"

#include "loader/dll/KestrelwayPpg.h"
#include "platform/ui/UiService.h"
#include "tests/support/QtAppGuard.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace com;

namespace {

class PropPage : public ::testing::Test {
protected:
    void SetUp() override {
        control.project.key = "s3cret";
        control.project.encryptionType = 7;
        control.project.projectFile = "/jobs/a.prj";
        auto* created = new CKestrelwayPropPage(module);
        created->AddRef();
        // AddRef before Attach gives the ComPtr the page's only reference, since Attach adds none;
        // the page is released with the fixture.
        page = ComPtr<CKestrelwayPropPage>::Attach(created);
        page->SetObject(control.Ref());
        widget = page->Widget();
    }
    // Returns null when no child has that name; the tests dereference it directly, so a renamed
    // field crashes the test instead of failing it.
    QLineEdit* Edit(int id) { return widget->findChild<QLineEdit*>(QString::number(id)); }

    // First, so that it outlives the page's widgets.
    TQtAppGuard<QApplication> app;
    FakeControl control;
    TModuleCount module;
    ui::TRecordingUi recorder;
    // For the fixture's life, message boxes and file dialogs go to the recorder, so tests can
    // count messages and queue answers.
    ui::TUiGuard guard{recorder};
    ComPtr<CKestrelwayPropPage> page;
    QWidget* widget = nullptr;
};

} // namespace

TEST_F(PropPage, ShowsEachValueInItsOwnFieldAndWritesEachBack) {
    EXPECT_EQ(widget->windowTitle(), "General");
    EXPECT_EQ(Edit(1005)->text(), "/jobs/a.prj");
    EXPECT_EQ(Edit(1006)->text(), "20");
    EXPECT_EQ(Edit(1007)->text(), "s3cret");
    EXPECT_EQ(Edit(1007)->echoMode(), QLineEdit::Password); // the key is never shown in clear
    EXPECT_EQ(Edit(1010)->text(), "7");

    Edit(1004)->setText("Ethernet:127.0.0.1");
    // The field is in seconds: 60 is written back as 60000 ms.
    Edit(1006)->setText("60");
    Edit(1007)->setText("n3w");
    Edit(1010)->setText("2");
    widget->findChild<QCheckBox*>("1008")->setChecked(false);
    ASSERT_TRUE(page->Apply());
    // The address was typed without a port, and ":23" is added to it.
    EXPECT_EQ(control.project.link.Format(), "Ethernet:127.0.0.1:23");
    EXPECT_EQ(control.project.controller.timeoutMs, 60000);
    EXPECT_EQ(control.project.key, "n3w");
    EXPECT_EQ(control.project.encryptionType, 2u);
    EXPECT_FALSE(control.project.gauge);
    EXPECT_TRUE(recorder.Messages().empty());
}

TEST_F(PropPage, RefusesANumberFieldThatIsNotAnUnsignedNumber) {
    // Empty, negative, non-digit and too-large text are each refused with exactly one message, and
    // the stored value stays 7.
    for (const char* bad : {"", "-1", "12a", "99999999999"}) {
        Edit(1010)->setText(bad);
        recorder.Clear();
        EXPECT_FALSE(page->Apply()) << bad;
        EXPECT_EQ(recorder.Messages().size(), 1u) << bad;
        EXPECT_EQ(control.project.encryptionType, 7u) << bad;
    }
}

TEST_F(PropPage, BrowseTakesTheChosenProjectFile) {
    // The queued name is what the recorded file dialog returns when the browse button is clicked.
    recorder.QueueFileName("/jobs/b.prj");
    widget->findChild<QPushButton*>("1009")->click();
    EXPECT_EQ(Edit(1005)->text(), "/jobs/b.prj");
    ASSERT_EQ(recorder.Calls().size(), 1u);
    ASSERT_TRUE(page->Apply());
    EXPECT_EQ(control.project.projectFile, "/jobs/b.prj");
}
