/*
 * Builds and drives a non-modal find dialog over a plain-text edit. The constructor lays out the
 * find field, the case and whole-word options, a direction group that starts on Down, and the Find
 * Next and Cancel buttons. Execute brings the dialog forward, and each Find Next runs one search
 * from the editor's cursor. On a miss, FindNext shows NotFoundText and then calls OnFindDone if
 * one is set.
 */
#include "app/MemoFindDialog.h"

#include "platform/ui/UiService.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QVBoxLayout>

TMemoFindDialog::TMemoFindDialog(QPlainTextEdit* memo, QWidget* parent) : QDialog(parent), memo_(memo) {
    setObjectName("AdvMemoFindDialog");
    setWindowTitle("Find");
    setModal(false);

    auto* grid = new QGridLayout(this);
    auto* label = new QLabel("Find what:", this);
    FindText = new QLineEdit(this);
    FindText->setObjectName("FindText");
    FindText->setAccessibleName("Find what");
    label->setBuddy(FindText);
    grid->addWidget(label, 0, 0);
    grid->addWidget(FindText, 0, 1, 1, 2);

    auto* options = new QVBoxLayout;
    MatchCase = new QCheckBox("Match case", this);
    MatchCase->setObjectName("MatchCase");
    WholeWord = new QCheckBox("Whole word", this);
    WholeWord->setObjectName("WholeWord");
    options->addWidget(MatchCase);
    options->addWidget(WholeWord);
    options->addStretch(1);
    grid->addLayout(options, 1, 0, 1, 2);

    auto* direction = new QGroupBox("Direction", this);
    auto* directionRow = new QHBoxLayout(direction);
    DirectionUp = new QRadioButton("Up", direction);
    DirectionUp->setObjectName("DirectionUp");
    DirectionDown = new QRadioButton("Down", direction);
    DirectionDown->setObjectName("DirectionDown");
    // FindNext tests only DirectionUp, so Down being checked makes the first search run forward.
    DirectionDown->setChecked(true);
    directionRow->addWidget(DirectionUp);
    directionRow->addWidget(DirectionDown);
    grid->addWidget(direction, 1, 2);

    auto* buttons = new QVBoxLayout;
    FindNextButton = new QPushButton("Find Next", this);
    FindNextButton->setObjectName("FindNextButton");
    // Enter in the find field triggers Find Next; Cancel is kept from becoming the default when it
    // takes focus.
    FindNextButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setAutoDefault(false);
    buttons->addWidget(FindNextButton);
    buttons->addWidget(CancelButton);
    buttons->addStretch(1);
    grid->addLayout(buttons, 0, 3, 2, 1);

    connect(FindNextButton, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::close);
    connect(FindText, &QLineEdit::textChanged, this,
            [this](const QString& text) { FindNextButton->setEnabled(!text.isEmpty()); });
    // The field starts empty and textChanged has not fired yet, so the button is disabled here
    // until text is typed.
    FindNextButton->setEnabled(false);
}

void TMemoFindDialog::Execute() {
    show();
    raise();
    activateWindow();
    FindText->setFocus();
    // Selecting the old text lets the operator type a new search over it at once.
    FindText->selectAll();
}

bool TMemoFindDialog::FindNext() {
    const QString text = FindText->text();
    // FindNext is public, so it checks for empty text itself rather than relying on the disabled
    // button.
    if (text.isEmpty()) return false;
    QTextDocument::FindFlags flags;
    if (MatchCase->isChecked()) flags |= QTextDocument::FindCaseSensitively;
    if (WholeWord->isChecked()) flags |= QTextDocument::FindWholeWords;
    if (DirectionUp->isChecked()) flags |= QTextDocument::FindBackward;
    // A match becomes the editor's selection, so the next call continues past it; the search does
    // not wrap at the document's end.
    if (memo_->find(text, flags)) return true;
    ui::Ui().MessageBox(NotFoundText, windowTitle().toStdString(), ui::TMsgButtons::Ok, ui::TMsgIcon::Information);
    if (OnFindDone) OnFindDone();
    return false;
}
