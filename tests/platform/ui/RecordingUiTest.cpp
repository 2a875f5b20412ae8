#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

TEST(RecordingUi, AnswersFromItsScriptThenWithDefaults) {
    ui::TRecordingUi recorder;
    ui::TUiGuard guard(recorder);
    recorder.QueueAnswer(ui::TMsgResult::Cancel);
    EXPECT_EQ(ui::Ui().MessageBox("first", "", ui::TMsgButtons::OkCancel, ui::TMsgIcon::Question),
              ui::TMsgResult::Cancel);
    EXPECT_EQ(ui::Ui().MessageBox("second", "", ui::TMsgButtons::OkCancel, ui::TMsgIcon::Question),
              ui::TMsgResult::Ok);
    std::string name = "unchanged";
    EXPECT_FALSE(ui::Ui().OpenFileDialog("Open", "", "", name));
    EXPECT_EQ(name, "unchanged");
    recorder.QueueFileName("/tmp/board.gbr");
    EXPECT_TRUE(ui::Ui().OpenFileDialog("Open", "", "", name));
    EXPECT_EQ(name, "/tmp/board.gbr");
    EXPECT_EQ(recorder.Messages(), (std::vector<std::string>{"first", "second"}));
}
