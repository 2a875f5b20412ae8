/*
 * Drives a TRecordingUi through the global Ui() accessor, which a TUiGuard installs for each test.
 * Queued answers, file names and launch results are used in queue order, and defaults apply once a
 * queue is empty. The recorder also logs what it was asked, through Messages(),
 * LastOpenFilesRequest() and Calls().
 */
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

TEST(RecordingUi, AnswersFromItsScriptThenWithDefaults) {
    ui::TRecordingUi recorder;
    ui::TUiGuard guard(recorder);
    // The queued Cancel answers only the first box. The second box finds the queue empty and gets
    // Ok.
    recorder.QueueAnswer(ui::TMsgResult::Cancel);
    EXPECT_EQ(ui::Ui().MessageBox("first", "", ui::TMsgButtons::OkCancel, ui::TMsgIcon::Question),
              ui::TMsgResult::Cancel);
    EXPECT_EQ(ui::Ui().MessageBox("second", "", ui::TMsgButtons::OkCancel, ui::TMsgIcon::Question),
              ui::TMsgResult::Ok);
    std::string name = "unchanged";
    // With no name queued, the dialog reports a cancel and leaves the output string as it was.
    EXPECT_FALSE(ui::Ui().OpenFileDialog("Open", "", "", name));
    EXPECT_EQ(name, "unchanged");
    recorder.QueueFileName("/tmp/board.gbr");
    EXPECT_TRUE(ui::Ui().OpenFileDialog("Open", "", "", name));
    EXPECT_EQ(name, "/tmp/board.gbr");
    // Every box is logged by its text, in call order, whether its answer came from the queue or by
    // default.
    EXPECT_EQ(recorder.Messages(), (std::vector<std::string>{"first", "second"}));
}

TEST(RecordingUi, ScriptsFileListsKeysAndLaunches) {
    ui::TRecordingUi recorder;
    ui::TUiGuard guard(recorder);
    const ui::TOpenFilesRequest request{"Add", "FNC Files (*.fnc)|*.fnc", "/data", "last.fnc", "fnc", true};
    std::vector<std::string> files{"kept"};
    EXPECT_FALSE(ui::Ui().OpenFilesDialog(request, files)); // nothing scripted: cancelled
    EXPECT_EQ(files, std::vector<std::string>{"kept"});
    // A queued list answers one dialog call whole, and a single queued name answers the next call.
    recorder.QueueFileNames({"/data/b.fnc", "/data/a.fnc"});
    recorder.QueueFileName("/data/c.fnc");
    ASSERT_TRUE(ui::Ui().OpenFilesDialog(request, files));
    EXPECT_EQ(files, (std::vector<std::string>{"/data/b.fnc", "/data/a.fnc"}));
    ASSERT_TRUE(ui::Ui().OpenFilesDialog(request, files)); // a single queued name answers too
    EXPECT_EQ(files, std::vector<std::string>{"/data/c.fnc"});
    EXPECT_EQ(recorder.LastOpenFilesRequest().FileName, "last.fnc");
    EXPECT_EQ(recorder.LastOpenFilesRequest().InitialDir, "/data");

    // The state SetKeyDown sets is what IsKeyDown reports until it is set again.
    recorder.SetKeyDown(0x01000013, true);
    EXPECT_TRUE(ui::Ui().IsKeyDown(0x01000013));
    recorder.SetKeyDown(0x01000013, false);
    EXPECT_FALSE(ui::Ui().IsKeyDown(0x01000013));

    // Launches succeed until SetLaunchResult(false). Each launch is logged with the program as
    // text and the arguments as list.
    EXPECT_TRUE(ui::Ui().LaunchProgram("/opt/t/DazOdav.exe", {"/opt/t/a b.avi"}, "/opt/t"));
    recorder.SetLaunchResult(false);
    EXPECT_FALSE(ui::Ui().LaunchProgram("/opt/t/DazOdav.exe", {}, "/opt/t"));
    const auto calls = recorder.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].kind, "LaunchProgram");
    EXPECT_EQ(calls[calls.size() - 2].text, "/opt/t/DazOdav.exe");
    EXPECT_EQ(calls[calls.size() - 2].list, std::vector<std::string>{"/opt/t/a b.avi"});
}
