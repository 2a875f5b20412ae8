#pragma once
// The operator password dialog. It keeps what was typed to itself: every key *release* anywhere in
// the dialog appends the key's virtual-key code as a character (letters arrive as capitals, Shift
// and Backspace add their own codes, so Backspace does not delete), the edit only ever shows "*",
// Escape starts again, Enter or OK checks once and closes the dialog either way.

#include <QDialog>

#include <set>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TPasswordForm : public QDialog {
public:
    explicit TPasswordForm(QWidget* owner = nullptr);

    void FormCreate();
    void FormShow();
    // The form's handler for a released key (Qt key code and modifiers).
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void PassBoxKeyDown();
    void Button1Click();
    // Compares without regard to case and closes the dialog: accepted when it matches.
    void CheckPassword();

    // The digest of the password to compare with (see core/OperatorPassword.h).
    std::string ExpectedPassword;
    bool done = false; // a correct password was given

    QLabel* Label1 = nullptr;
    QLineEdit* PassBox = nullptr;
    QPushButton* Button1 = nullptr; // "OK"
    QPushButton* Button2 = nullptr; // "Cancel"

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::string pass;
    std::set<int> pressed; // keys pressed while the dialog had them, not yet released
};

// The digest the dialog compares with when its caller names none.
const char* DefaultPasswordFormDigest();
