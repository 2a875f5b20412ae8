#include "app/password.h"

#include "core/OperatorPassword.h"
#include "platform/system/VirtualKeys.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

const char* DefaultPasswordFormDigest() {
    return "PBKDF2-SHA256$20000$bqY1ySwfpJr7WiICWhvKWw==$QHJRhQy9V4ylMgXXewhs1h05nJwCyQjia8iAF+ReyFs=";
}

TPasswordForm::TPasswordForm(QWidget* owner) : QDialog(owner) {
    setObjectName("PasswordForm");
    setWindowTitle("Enter password ...");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    auto* form = new QFormLayout;
    Label1 = new QLabel("Enter password:", this);
    Label1->setObjectName("Label1");
    PassBox = new QLineEdit(this);
    PassBox->setObjectName("PassBox");
    PassBox->setAccessibleName("Password");
    // The typed keys live only in the form; nothing may put text into the edit behind its back.
    PassBox->setContextMenuPolicy(Qt::NoContextMenu);
    PassBox->setDragEnabled(false);
    PassBox->setAcceptDrops(false);
    PassBox->setAttribute(Qt::WA_InputMethodEnabled, false);
    Label1->setBuddy(PassBox);
    form->addRow(Label1, PassBox);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    Button1 = new QPushButton("OK", this);
    Button1->setObjectName("Button1");
    Button2 = new QPushButton("Cancel", this);
    Button2->setObjectName("Button2");
    // Enter must reach the key-release handler; a default button would take it on key press.
    for (QPushButton* button : {Button1, Button2}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { QDialog::done(QDialog::Rejected); });

    // The form sees every key before its controls.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

    // As tall as its two rows need: a fixed taller form left an empty band above the buttons.
    setFixedSize(260, layout->sizeHint().height());
    FormCreate();
}

void TPasswordForm::FormCreate() {
    ExpectedPassword = DefaultPasswordFormDigest();
    done = false;
}

void TPasswordForm::FormShow() {
    PassBox->setFocus();
    pressed.clear();
    pass.clear();
    PassBox->clear();
}

void TPasswordForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TPasswordForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) CheckPassword();
    if (key == Qt::Key_Escape) {
        pass.clear();
        PassBox->clear();
        return;
    }
    if (const int code = VirtualKeyCode(key, modifiers)) pass += static_cast<char>(code);
}

void TPasswordForm::PassBoxKeyDown() { PassBox->setText("*"); }

void TPasswordForm::Button1Click() { CheckPassword(); }

void TPasswordForm::CheckPassword() {
    if (OperatorPasswordMatches(pass, ExpectedPassword)) {
        done = true;
        QDialog::done(QDialog::Accepted);
    } else {
        QDialog::done(QDialog::Rejected);
    }
}

bool TPasswordForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        pressed.insert(key->key());
        // Tab still moves between the controls; its release is a key like any other.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) return false;
        if (watched == PassBox) PassBoxKeyDown();
        // Enter and Escape would close the dialog on key press; typed characters never reach the edit.
        return true;
    }
    if (event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // A held key repeats its press, not its release. A release without its press in here belongs
        // to the key that opened the dialog (Enter in the menu) and would close it at once.
        if (!key->isAutoRepeat() && pressed.erase(key->key()) > 0) FormKeyDown(key->key(), key->modifiers());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
