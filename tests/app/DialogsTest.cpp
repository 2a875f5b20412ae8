/*
 * Exercises the program's dialogs and menu items through Qt events: the password form on its own
 * and behind the main window's Setup Parameters item, the parameter tree writing a changed row to
 * the user INI file, option items bound to fields of the global Params, the tutorials submenu
 * built from files under the program's folder, and the system information text and dialog. Modal
 * dialogs are driven by WithModal. Keys go through Type and TypeWord as press and release pairs
 * sent straight to a widget. DialogsTest builds each TMainForm from a recording controller factory
 * while a recording UI is installed, and table tests remove the user INI between cases because the
 * program place is shared.
 */
#include "app/SystemInfo.h"
#include "app/Tutorials.h"
#include "app/password.h"
#include "core/OperatorPassword.h"
#include "platform/ini/IniFile.h"
#include "platform/widgets/NavBar.h"
#include "platform/widgets/ParamTreeWidget.h"
#include "tests/app/MainFormTestSupport.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Runs `act` on the modal dialog that `open` brings up, then closes it whatever happened, so a
// failing check can never leave a test waiting on a window.
template <typename Dialog>
void WithModal(const std::function<void()>& open, const std::function<void(Dialog&)>& act) {
    // Set only inside poll. Checked after open() returns, so a dialog that never appeared fails
    // the test instead of hanging it.
    bool seen = false;
    // Capturing by reference is sound because open() runs the dialog's own event loop and does not
    // return until the dialog closes, so every scheduled poll runs while these locals still exist.
    // With poll(200) the search gives up after 200 retries of at least 10 ms each.
    std::function<void(int)> poll = [&](int triesLeft) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && triesLeft > 0) {
            // triesLeft is copied so each retry counts down from its own value, while poll itself
            // is reached by reference.
            QTimer::singleShot(10, [&, triesLeft] { poll(triesLeft - 1); });
            return;
        }
        // When the tries run out with no modal widget, act is skipped and the failure below is
        // added instead.
        seen = modal != nullptr;
        if (auto* dialog = dynamic_cast<Dialog*>(modal)) act(*dialog);
        else ADD_FAILURE() << "no modal dialog of the expected kind";
        // act may already have closed the dialog (Return in the password form hides it). The
        // visibility check keeps it from being closed twice.
        if (modal && modal->isVisible()) {
            // reject() ends the dialog's exec loop so that open() can return. Other widgets are
            // only closed.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            else modal->close();
        }
    };
    // Scheduled before open() because open() blocks inside the modal loop. A zero-delay timer
    // fires from within that loop, once the dialog is up.
    QTimer::singleShot(0, [&] { poll(200); });
    open();
    EXPECT_TRUE(seen);
    // A modal widget still active here would mean act or the close above left a window open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A key goes down and comes up again on `target`, as a typist's key does.
void Type(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Qt::Key_A to Key_Z share the codes of ASCII capitals, so 'V' gives the text "v". Every other
    // key, Return included, carries no text.
    const QString text = key >= Qt::Key_A && key <= Qt::Key_Z ? QString(QChar(key)).toLower() : QString();
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    // sendEvent delivers synchronously, so the widget has handled the press before the release is
    // built.
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

void TypeWord(QWidget* target, const char* word) {
    // Each character is upper-cased into its Qt key code. A character that is not a letter is sent
    // as the key with that code and no text.
    for (const char* c = word; *c; ++c) Type(target, std::toupper(static_cast<unsigned char>(*c)));
}

// ---- The password dialog on its own ----

struct TKeyStep {
    // Must not be null: step.word[0] is read on every step.
    const char* word; // typed as plain keys; empty for none
    int key;          // then this key (0: none)
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// A fresh form per case. The cases show the form judges the keys it received, not the edit's text.
// A Backspace is one more key, and a word with a letter too many fails, so the whole sequence is
// compared, not a prefix.
TEST(PasswordForm, KeySequences) {
    TestApp();
    struct Case {
        const char* name;
        std::vector<TKeyStep> steps;
        bool accepted;
    };
    const Case cases[] = {
        {"lower case and Enter", {{"vexul", Qt::Key_Return}}, true},
        {"keypad Enter", {{"vexul", Qt::Key_Enter, Qt::KeypadModifier}}, true},
        {"Backspace adds a code instead of deleting", {{"vexuk", Qt::Key_Backspace}, {"l", Qt::Key_Return}}, false},
        {"Shift adds its own code", {{"", Qt::Key_Shift, Qt::ShiftModifier}, {"vexul", Qt::Key_Return}}, false},
        {"Escape starts again", {{"xyz", Qt::Key_Escape}, {"vexul", Qt::Key_Return}}, true},
        {"a second Escape changes nothing", {{"xy", Qt::Key_Escape}, {"", Qt::Key_Escape}, {"vexul", Qt::Key_Return}},
         true},
        {"one attempt only", {{"vexu", Qt::Key_Return}}, false},
        {"a longer word", {{"vexull", Qt::Key_Return}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPasswordForm form;
        // The default digest is the one the word "vexul" matches in these cases.
        form.ExpectedPassword = DefaultOperatorPasswordDigest();
        form.show();
        for (const TKeyStep& step : c.steps) {
            TypeWord(form.PassBox, step.word);
            if (step.word[0]) {
                // Whatever the length of the word typed, the edit shows a single asterisk.
                EXPECT_EQ(form.PassBox->text(), "*"); // the edit never shows what was typed
            }
            if (step.key) Type(form.PassBox, step.key, step.modifiers);
        }
        EXPECT_FALSE(form.isVisible()); // Enter closes the dialog either way
        EXPECT_EQ(form.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected);
        // done follows acceptance exactly: true only when the dialog was accepted.
        EXPECT_EQ(form.done, c.accepted);
    }
}

// No ExpectedPassword is assigned here, so the form uses its own default, which "zokm" matches.
TEST(PasswordForm, ButtonsEscapeAndTheFormsOwnDefault) {
    TestApp();
    TPasswordForm form;
    EXPECT_EQ(form.windowTitle(), "Enter password ...");
    EXPECT_EQ(form.Label1->text(), "Enter password:");
    EXPECT_EQ(form.Button1->text(), "OK");
    EXPECT_EQ(form.Button2->text(), "Cancel");
    // Neither button may take Enter on its key press.
    for (QPushButton* button : {form.Button1, form.Button2}) {
        EXPECT_FALSE(button->autoDefault());
        EXPECT_FALSE(button->isDefault());
    }
    // The caller named no password: the form's own, held as a digest.
    EXPECT_EQ(form.ExpectedPassword.find("ZOKM"), std::string::npos);
    form.show();
    SaveScreenshot(form, "password.png");
    // No empty band between the password row and the buttons.
    EXPECT_LE(form.Button1->geometry().top() - form.PassBox->geometry().bottom(), 2 * form.layout()->spacing() + 2);
    TypeWord(form.PassBox, "zokm");
    EXPECT_EQ(form.PassBox->text(), "*");
    Type(form.PassBox, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible()); // Escape empties, it does not close
    EXPECT_EQ(form.PassBox->text(), "");
    TypeWord(form.PassBox, "zokm");
    // OK checks the keys typed since the Escape, so the earlier "zokm" cleared by Escape does not
    // count twice.
    form.Button1->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(form.done);

    // The right word followed by Cancel still rejects and leaves done false.
    TPasswordForm cancelled;
    cancelled.show();
    TypeWord(cancelled.PassBox, "zokm");
    cancelled.Button2->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_FALSE(cancelled.done);
}

// A key counts only when its release follows a press the form saw.
TEST(PasswordForm, AReleaseWithoutItsPressIsNotAKey) {
    TestApp();
    TPasswordForm form;
    form.ExpectedPassword = DefaultOperatorPasswordDigest();
    form.show();
    // The Enter that chose the menu item comes up inside the dialog.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    // A lone Return release must neither submit nor close the form.
    QApplication::sendEvent(form.PassBox, &release);
    EXPECT_TRUE(form.isVisible());
    // A held key repeats its press; only the final release counts.
    for (int i = 0; i < 3; ++i) {
        // The third argument marks both events as auto-repeat. Acceptance at the end shows these
        // three pairs added nothing: one real V plus "exul" gives the expected word.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::NoModifier, "v", true);
        QApplication::sendEvent(form.PassBox, &press);
        QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_V, Qt::NoModifier, "v", true);
        QApplication::sendEvent(form.PassBox, &repeat);
    }
    Type(form.PassBox, Qt::Key_V);
    TypeWord(form.PassBox, "exul");
    Type(form.PassBox, Qt::Key_Return);
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

// ---- The main window's dialogs and menu items ----

class DialogsTest : public ::testing::Test {
protected:
    // A new form per call, so it reads whatever INI a table case has just written.
    std::unique_ptr<TMainForm> Create() { return std::make_unique<TMainForm>(factory.Factory()); }

    TProgramPlace place;
    ui::TRecordingUi ui;
    // Declared after ui, so it is built after ui and destroyed before it. The recording UI is
    // installed for the fixture's whole lifetime.
    ui::TUiGuard uiGuard{ui};
    TRecordingControllerFactory factory;
};

TEST_F(DialogsTest, PasswordOpensTheDebugAndParameterTabs) {
    struct Case {
        const char* setting; // the INI text, empty for none
        const char* typed;
        bool opens;
    };
    // Made with the same digest function the program checks against, so the INI can carry a
    // password of the test's own, "lathe".
    const std::string own = OperatorPasswordDigest("lathe", std::string(), 50);
    const std::string ownSetting = "[GENERAL]\nOperatorPassword=" + own + "\n";
    const Case cases[] = {
        {"", "vexul", true},
        {"", "zokm", false},
        {ownSetting.c_str(), "lathe", true},
        {ownSetting.c_str(), "vexul", false},
        {"[GENERAL]\nOperatorPassword=vexul\n", "vexul", false}, // a word in clear is no digest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " / " + c.typed);
        place.SetProgramName("Vantorelle6");
        // With no setting no INI is written, and the form falls back to its default digest.
        if (c.setting[0]) place.WriteUserIni(c.setting);
        auto form = Create();
        form->show();
        // Tabs 2 and 3 start hidden whatever the INI holds.
        EXPECT_FALSE(form->AdvNavBar1->panelTabVisible(2));
        EXPECT_FALSE(form->AdvNavBar1->panelTabVisible(3));
        WithModal<TPasswordForm>([&] { form->SetupParameters1->trigger(); },
                                 [&](TPasswordForm& dialog) {
                                     EXPECT_EQ(dialog.parentWidget(), form.get());
                                     TypeWord(dialog.PassBox, c.typed);
                                     Type(dialog.PassBox, Qt::Key_Return);
                                 });
        EXPECT_EQ(form->AdvNavBar1->panelTabVisible(2), c.opens); // "Parameters"
        EXPECT_EQ(form->AdvNavBar1->panelTabVisible(3), c.opens); // "Debug"
        // The follow-up attempt sends only Return, which is a wrong password, yet the tabs remain.
        if (c.opens) {
            // They stay, whatever the next attempt gives.
            WithModal<TPasswordForm>([&] { form->SetupParameters1->trigger(); },
                                     [&](TPasswordForm& dialog) { Type(dialog.PassBox, Qt::Key_Return); });
            EXPECT_TRUE(form->AdvNavBar1->panelTabVisible(2));
        }
        // The form is destroyed before the INI is removed. The error_code overload keeps the
        // removal from throwing when no file was written.
        form.reset();
        std::error_code error;
        fs::remove(place.UserIni(), error);
    }
}

TEST_F(DialogsTest, ChangedRowIsInTheFileAtOnce) {
    struct Case {
        const char* key;
        const char* text;
        const char* stored; // in the file; nullptr: the row is refused and nothing is written
        const char* shown;  // the row afterwards
    };
    const Case cases[] = {
        {"StepsPerMM", "123.5", "123.5", "123.5"},
        {"JogSpeed", "9000", "5000", "9000"}, // the limits apply to what is stored
        {"HomeDirectionX", "-1", "-1", "-1"},
        {"StepsPerMM", "abc", nullptr, "400.000"},
        {"Acceleration", "1.5", nullptr, "200000"},
        {"G28PosX", "", nullptr, "-200.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        place.SetProgramName("Vantorelle6");
        auto form = Create();
        ui.Clear();
        // Creating the form alone writes no INI.
        ASSERT_FALSE(fs::exists(place.UserIni()));
        const int node = form->Paramview->Model().FindKey(c.key);
        ASSERT_GE(node, 0);
        // Setting column 1 through the item acts as the end of an operator's edit and triggers
        // validation and the write.
        form->Paramview->ItemOf(node)->setText(1, c.text); // as the operator's edit ends
        EXPECT_EQ(form->Paramview->GetValueByKey(c.key), c.shown);
        EXPECT_EQ(form->Paramview->ItemOf(node)->text(1).toStdString(), c.shown);
        if (c.stored) {
            ASSERT_TRUE(fs::exists(place.UserIni()));
            // Rows of these keys are stored in section AXIS.
            EXPECT_EQ(TMemIniFile(place.UserIni()).ReadString("AXIS", c.key, ""), c.stored);
            EXPECT_TRUE(ui.Messages().empty());
        } else {
            EXPECT_FALSE(fs::exists(place.UserIni())); // nothing was applied, nothing written
            EXPECT_EQ(ui.Messages(), std::vector<std::string>{std::string("Invalid value for ") + c.key});
        }
        form.reset();
        std::error_code error;
        fs::remove(place.UserIni(), error);
    }
}

TEST_F(DialogsTest, ParameterPanelScreenshot) {
    auto form = Create();
    form->show();
    // Both tabs are forced visible here, skipping the password, so the panel can be shown.
    form->AdvNavBar1->setPanelTabVisible(2, true);
    form->AdvNavBar1->setPanelTabVisible(3, true);
    form->AdvNavBar1->setActivePanel(2);
    // Lets layout and painting happen before visibility is checked and the screenshot taken.
    QApplication::processEvents();
    EXPECT_TRUE(form->Paramview->isVisible());
    SaveScreenshot(*form->Panel1, "parameters-panel.png");
}

TEST_F(DialogsTest, OptionItemsSetTheirParameters) {
    struct Case {
        // Pointers to members pair each menu action with its Params field, so one loop checks all
        // four items.
        QAction* TMainForm::*item;
        bool TParams::*field;
    };
    const Case cases[] = {
        {&TMainForm::UseBilletDef, &TParams::UseBilletDef},
        {&TMainForm::UseBitmapPreviews, &TParams::UseBitmapPreviews},
        {&TMainForm::GroupTools, &TParams::GroupTools},
        {&TMainForm::NextMoveControl, &TParams::NextMoveControl},
    };
    auto form = Create();
    for (const Case& c : cases) {
        QAction* item = (*form).*c.item;
        SCOPED_TRACE(item->text().toStdString());
        // Params is global. Two triggers leave it as they found it, so other tests see the same
        // value.
        const bool before = (*Params).*c.field;
        EXPECT_EQ(item->isChecked(), before);
        item->trigger();
        EXPECT_EQ((*Params).*c.field, !before);
        item->trigger();
        EXPECT_EQ((*Params).*c.field, before);
    }
    // The values reach the file with the next save, not before.
    EXPECT_FALSE(fs::exists(place.UserIni()));
    // The item exists and carries its tooltip but is not shown. The text is compared as the
    // program spells it.
    EXPECT_FALSE(form->NextMoveControl->isVisible());
    EXPECT_EQ(form->NextMoveControl->toolTip(), "Will required a restart of the software");
}

class TutorialsTest : public DialogsTest {
protected:
    // The tutorials folder sits in the program place's folder.
    fs::path Tutorials() const { return place.Folder() / "Tutorials"; }
    void Put(const fs::path& path) const {
        fs::create_directories(path.parent_path());
        // The content does not matter, only that the file exists.
        std::ofstream(path) << "x";
    }
    std::vector<std::string> Captions(const TMainForm& form) const {
        std::vector<std::string> captions;
        const QList<QAction*> items = form.MenuHelp->actions();
        // An empty list means the Help menu's first item has no submenu, which is the case when
        // there are no tutorials.
        if (items.isEmpty() || !items[0]->menu()) return captions;
        for (QAction* item : items[0]->menu()->actions()) captions.push_back(item->text().toStdString());
        return captions;
    }
};

TEST_F(TutorialsTest, FilesBelowTheFolderBecomeASortedSubmenu) {
    const fs::path root = Tutorials();
    Put(root / "b.pdf");
    Put(root / "sub" / "a.AVI");
    Put(root / "sub" / "deep" / "c.chm");
    Put(root / "notes.txt");
    Put(root / ".hidden" / "h.pdf");               // a hidden folder is not searched
    Put(root / "x.pdf" / "inside.pdf");            // nor a read-only one: it is listed itself
    ::chmod((root / "x.pdf").c_str(), 0555);
    fs::create_directory_symlink("..", root / "sub" / "loop");   // a loop that must not trap the walk
    fs::create_directory_symlink(root / "sub", root / "link.pdf"); // a linked folder counts as a file
    auto form = Create();
    form->GetTutorials();

    const std::string base = root.string();
    // notes.txt is left out, and the ".AVI" match shows the extension check ignores case. The list
    // is sorted by whole path, so captions come out in path order, b, link, a, c, x, not
    // alphabetically by caption.
    const std::vector<std::string> expected = {base + "/b.pdf", base + "/link.pdf", base + "/sub/a.AVI",
                                               base + "/sub/deep/c.chm", base + "/x.pdf"};
    EXPECT_EQ(form->TutorialPath, base);
    EXPECT_EQ(form->TutorialList, expected);
    const QList<QAction*> help = form->MenuHelp->actions();
    ASSERT_EQ(help.size(), 2);
    EXPECT_EQ(help[0]->text(), "  Tutorials >");
    // The submenu item is tagged 999 and its entries 1000 plus their index, which is also their
    // index in TutorialList.
    EXPECT_EQ(help[0]->property("tag").toInt(), 999);
    // System Info stays the last Help item, after the submenu.
    EXPECT_EQ(help[1], form->SystemInfo1);
    EXPECT_EQ(Captions(*form), (std::vector<std::string>{"b", "link", "a", "c", "x"}));
    const QList<QAction*> items = help[0]->menu()->actions();
    for (int i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]->property("tag").toInt(), 1000 + i);

    // Again (as at every show): the same, once.
    fs::remove(root / "b.pdf");
    // Building again replaces the submenu, so the Help menu still holds two items.
    form->GetTutorials();
    EXPECT_EQ(form->MenuHelp->actions().size(), 2);
    EXPECT_EQ(Captions(*form), (std::vector<std::string>{"link", "a", "c", "x"}));
    ::chmod((root / "x.pdf").c_str(), 0755);
}

TEST_F(TutorialsTest, NoFolderNoSubmenu) {
    auto form = Create();
    form->show(); // the show builds the submenu
    EXPECT_TRUE(form->TutorialList.empty());
    ASSERT_EQ(form->MenuHelp->actions().size(), 1);
    EXPECT_EQ(form->MenuHelp->actions()[0], form->SystemInfo1);
}

TEST_F(TutorialsTest, ClickingOpensTheFileOrStartsThePlayer) {
    const fs::path root = Tutorials();
    Put(root / "guide.pdf");
    Put(root / "videos" / "homing.avi");
    Put(root / "other" / "spindle.AVI");
    Put(root / "other" / "DazOdav.exe"); // there, but not a program
    Put(root / "third" / "jog.avi");
    fs::create_directories(root / "third" / "DazOdav.exe"); // a folder of that name
    auto form = Create();
    form->GetTutorials();
    const QList<QAction*> items = form->MenuHelp->actions()[0]->menu()->actions();
    // Path order puts guide (the root file) first, then other, third and videos. Neither
    // "DazOdav.exe" entry is listed, since .exe is not a tutorial extension.
    ASSERT_EQ(items.size(), 4); // guide, spindle, jog, homing
    const auto item = [&](const char* caption) {
        for (QAction* action : items)
            if (action->text() == caption) return action;
        return static_cast<QAction*>(nullptr);
    };
    const std::string sorry = "Sorry - cannot play this AVI - DazOdav.exe is required";

    ui.Clear();
    // A non-AVI file is handed to the shell to open with its path.
    item("guide")->trigger();
    ASSERT_EQ(ui.Calls().size(), 1u);
    EXPECT_EQ(ui.Calls()[0].kind, "ShellOpen");
    EXPECT_EQ(ui.Calls()[0].text, (root / "guide.pdf").string());

    // An AVI needs an executable player in its own folder. The plain file in "other", the folder
    // of that name in "third" and the missing one in "videos" all give the same message.
    for (const char* caption : {"homing", "spindle", "jog"}) {
        SCOPED_TRACE(caption);
        ui.Clear();
        item(caption)->trigger();
        EXPECT_EQ(ui.Messages(), std::vector<std::string>{sorry});
    }

    // With the player beside it, the player gets the file as its one argument.
    const fs::path player = root / "videos" / "DazOdav.exe";
    // The executable bit set on the next line is what makes this file count as the player.
    Put(player);
    ::chmod(player.c_str(), 0755);
    ui.Clear();
    item("homing")->trigger();
    ASSERT_EQ(ui.Calls().size(), 1u);
    EXPECT_EQ(ui.Calls()[0].kind, "LaunchProgram");
    EXPECT_EQ(ui.Calls()[0].text, player.string());
    EXPECT_EQ(ui.Calls()[0].caption, root.string()); // the working folder
    EXPECT_EQ(ui.Calls()[0].list, std::vector<std::string>{(root / "videos" / "homing.avi").string()});
}

TEST(TutorialNames, CaptionsExtensionsAndPlayer) {
    // TutorialFolder swaps the INI file name for "Tutorials" in the same folder. TutorialCaption
    // drops the folder and only the last extension.
    EXPECT_EQ(TutorialFolder("/opt/q/bin/Vantorelle6.ini"), "/opt/q/bin/Tutorials");
    EXPECT_EQ(TutorialCaption("/t/sub/Homing the machine.pdf"), "Homing the machine");
    EXPECT_EQ(TutorialCaption("/t/a.b.chm"), "a.b");
    EXPECT_EQ(UpperExtension("/t/a.b.chm"), ".CHM");
    // A dot in a folder name is not an extension.
    EXPECT_EQ(UpperExtension("/t.d/readme"), "");
    EXPECT_EQ(TutorialPlayer("/t/sub/x.avi"), "/t/sub/DazOdav.exe");
    std::vector<std::string> list = {"/t/b.pdf", "/t/B.chm", "/t/a.avi", "/t/A.pdf"};
    SortTutorialList(list);
    // The result matches a case-insensitive comparison of whole paths: "a.avi" before "A.pdf"
    // since "avi" < "pdf".
    EXPECT_EQ(list, (std::vector<std::string>{"/t/a.avi", "/t/A.pdf", "/t/B.chm", "/t/b.pdf"}));
}

// ---- System information ----

TEST(SystemInfo, OperatingSystemNames) {
    struct Case {
        const char* name;
        TSystemVersion version;
        const char* expected;
    };
    // v builds a bare version. with copies one and applies a lambda, so each case names only the
    // fields it needs.
    const auto v = [](TPlatformId id, std::uint32_t major, std::uint32_t minor) {
        TSystemVersion version;
        version.PlatformId = id;
        version.MajorVersion = major;
        version.MinorVersion = minor;
        return version;
    };
    const auto with = [](TSystemVersion version, const std::function<void(TSystemVersion&)>& change) {
        change(version);
        return version;
    };
    const auto nt = TPlatformId::WindowsNT;
    const auto nine = TPlatformId::Windows9x;
    // The cases show how the name is assembled. The 9x service-pack text picks OSR2 or SE. A suite
    // mask of 0x210 gives Professional, so the mask is compared whole, not tested bit by bit. An
    // edition code with no name (29) leaves an empty edition. For 6.2 the product-type suffix is
    // appended even after "Error".
    const Case cases[] = {
        {"Win32s", v(TPlatformId::Win32s, 3, 1), "Microsoft Win32s"},
        {"95", v(nine, 4, 0), "Windows 95 "},
        {"95 OSR2", with(v(nine, 4, 0), [](auto& x) { x.ServicePack = "?C"; }), "Windows 95 OSR2"},
        {"98", with(v(nine, 4, 10), [](auto& x) { x.ServicePack = "C"; }), "Windows 98 "},
        {"98 SE", with(v(nine, 4, 10), [](auto& x) { x.ServicePack = " A "; }), "Windows 98 SE"},
        {"Me", v(nine, 4, 90), "Windows Me"},
        {"9x unknown", v(nine, 4, 50), "Error"},
        {"NT 4 basic", v(nt, 4, 0), "Windows NT "},
        {"NT 4 server", with(v(nt, 4, 0), [](auto& x) { x.Extended = true; x.ProductType = 3; x.RegistryProductType = "ServerNT"; }),
         "Windows NT Server"},
        {"2000 workstation", with(v(nt, 5, 0), [](auto& x) { x.Extended = true; x.ProductType = 2; x.RegistryProductType = "WinNT"; }),
         "Windows 2000 Workstation"},
        {"2000 other product", with(v(nt, 5, 0), [](auto& x) { x.Extended = true; x.ProductType = 2; x.RegistryProductType = "LanmanNT"; }),
         "Windows 2000 "},
        {"XP Home", with(v(nt, 5, 1), [](auto& x) { x.Extended = true; x.ProductType = 1; x.SuiteMask = 0x200; }),
         "Windows XP Personal"},
        {"XP Home Premium", with(v(nt, 5, 1), [](auto& x) { x.Extended = true; x.ProductType = 1; x.SuiteMask = 0x300; }),
         "Windows XP Home Premium"},
        {"XP suite compared whole", with(v(nt, 5, 1), [](auto& x) { x.Extended = true; x.ProductType = 1; x.SuiteMask = 0x210; }),
         "Windows XP Professional"},
        {"Vista Ultimate", with(v(nt, 6, 0), [](auto& x) { x.Extended = true; x.ProductType = 1; x.HasProductInfo = true; x.ProductInfo = 1; }),
         "Windows Vista Ultimate Edition"},
        {"Vista unlicensed", with(v(nt, 6, 0), [](auto& x) { x.HasProductInfo = true; x.ProductInfo = 0xABCDABCDu; }),
         "Windows Vista Unlicensed product"},
        {"Vista unknown code", with(v(nt, 6, 0), [](auto& x) { x.HasProductInfo = true; x.ProductInfo = 29; }),
         "Windows Vista "},
        {"Vista without edition", with(v(nt, 6, 0), [](auto& x) { x.Extended = true; x.ProductType = 1; }),
         "Windows Vista Professional"},
        {"6.2 basic", v(nt, 6, 2), "Error"},
        {"6.2 workstation", with(v(nt, 6, 2), [](auto& x) { x.Extended = true; x.ProductType = 1; }), "ErrorProfessional"},
        {"this platform", v(TPlatformId::Other, 6, 1), "Unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetOSName(c.version), c.expected) << c.name;
    // Codes 0 to 28 each have a name. 29 is the first without one.
    for (std::uint32_t type = 0; type <= 28; ++type) EXPECT_FALSE(EditionName(type).empty()) << type;
    EXPECT_EQ(EditionName(7), "Server Standard Edition (full installation)");
    EXPECT_EQ(EditionName(28), "Ultimate Edition");
    EXPECT_EQ(EditionName(29), "");
}

TEST(SystemInfo, VersionText) {
    struct Case {
        TFileVersionInfo info;
        const char* expected;
    };
    // The special-build flag appends "a " and the prerelease flag " *BETA*", giving two spaces
    // when both are set. The last case shows fields up to 65535 and that flag value adding no
    // suffix.
    const Case cases[] = {
        {{1, 2, 3, 4, 0}, "Ver: 1.2.3.4"},
        {{1, 2, 3, 4, VersionFlagSpecialBuild | VersionFlagPrerelease}, "Ver: 1.2.3.4a  *BETA*"},
        {{1, 2, 3, 4, VersionFlagSpecialBuild}, "Ver: 1.2.3.4a "},
        {{1, 2, 3, 4, VersionFlagPrerelease}, "Ver: 1.2.3.4 *BETA*"},
        {{65535, 0, 0, 65535, 0x01}, "Ver: 65535.0.0.65535"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetVersionText(&c.info), c.expected);
    // A null info gives an empty text rather than "Ver: ".
    EXPECT_EQ(GetVersionText(nullptr), "");
    EXPECT_EQ(GetVersionText("/bin/sh"), ""); // another file carries no block here
    EXPECT_EQ(GetExeVersionText(), GetVersionText(&ProgramVersionInfo()));
    // rfind at position 0 returning 0 means the text starts with "Ver: ".
    EXPECT_EQ(GetExeVersionText().rfind("Ver: ", 0), 0u);
}

TEST(SystemInfo, LinesInOrder) {
    TSystemVersion version;
    version.MajorVersion = 6;
    version.MinorVersion = 1;
    // 0x12345 masked to its low 16 bits is 0x2345, which prints as 9029.
    version.BuildNumber = 0x12345;
    // PlatformId is left at its default, and the name line reads "Unknown".
    version.ServicePack = "Debian GNU/Linux 12 (bookworm)";
    const TProcessorInfo processor{8664, 255, 6, 0};
    const std::vector<std::string> expected = {
        "*********  Software Version :",
        "EXE File: /opt/q/Vantorelle6",
        "Ver: 6.0.0.0",
        "",
        "*********  OS Information :",
        "Unknown",
        "Version : 6.1",
        "Build : 9029", // the low 16 bits
        "OS Info : Debian GNU/Linux 12 (bookworm)",
        "",
        "*********  PC Information :",
        "Processor : 8664 Mask : 255",
        "Level : 6 OEMid :0",
    };
    // The lines come out in three headed blocks separated by empty lines, 13 in all, with the
    // spacing of each label kept exactly.
    EXPECT_EQ(SystemInfoLines("/opt/q/Vantorelle6", "Ver: 6.0.0.0", version, processor), expected);
}

TEST_F(DialogsTest, SystemInfoDialogAppendsAtEveryActivation) {
    auto form = Create();
    form->show();
    // Through the menu item: parented to the main form, titled, kept on top, with no close,
    // minimise or maximise buttons.
    WithModal<TMySystemInfo>([&] { form->SystemInfo1->trigger(); },
                             [&](TMySystemInfo& dialog) {
                                 EXPECT_EQ(dialog.parentWidget(), form.get());
                                 EXPECT_EQ(dialog.windowTitle(), "System Info");
                                 EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
                                 EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
                                 EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
                             });

    TMySystemInfo dialog(form.get());
    const auto lines = [&] { return dialog.InfoBox->toPlainText().split('\n'); };
    // Each FormActivate appends one 13-line block without clearing. Two calls give 26 lines, the
    // second block equal to the first.
    dialog.FormActivate();
    const QStringList once = lines();
    ASSERT_EQ(once.size(), 13);
    EXPECT_EQ(once[1].toStdString(), "EXE File: " + ProgramFileName());
    EXPECT_EQ(once[2].toStdString(), GetExeVersionText());
    EXPECT_EQ(once[5], "Unknown");
    EXPECT_TRUE(once[8].startsWith("OS Info : "));
    // On the running system the OS Info line carries text after its label.
    EXPECT_GT(once[8].size(), QString("OS Info : ").size());
    dialog.FormActivate();
    EXPECT_EQ(lines().size(), 26);
    EXPECT_EQ(lines().mid(13), once);
    EXPECT_TRUE(dialog.InfoBox->isReadOnly());
    EXPECT_EQ(dialog.Button1->text(), "OK");
    // Cleared so the count below shows what activating the shown window appends by itself.
    dialog.InfoBox->clear();
    dialog.show();
    dialog.activateWindow();
    QApplication::processEvents();
    SaveScreenshot(dialog, "system-info.png");
    // Skipped where the window system activates no window (an offscreen platform, say), since no
    // activation then happens.
    if (!dialog.isActiveWindow()) GTEST_SKIP() << "this platform activates no window";
    EXPECT_EQ(lines().size(), 13); // activation appends the block
}

} // namespace
