#pragma once
// The find dialog of a read-only text: find what, match case, whole word and direction. It stays
// open beside its text (not modal); each "Find Next" selects the next match from the cursor. When
// no further match is left it tells the operator through the UI service and raises OnFindDone.

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

class TMemoFindDialog : public QDialog {
public:
    static constexpr const char* NotFoundText =
        "Finished searching the document to the end. The search item was not found.";

    TMemoFindDialog(QPlainTextEdit* memo, QWidget* parent);

    // Shows the dialog (or brings it forward) with the find text selected.
    void Execute();
    // One search from the cursor; true when a match was selected.
    bool FindNext();

    std::function<void()> OnFindDone;

    QLineEdit* FindText = nullptr;
    QCheckBox* MatchCase = nullptr;
    QCheckBox* WholeWord = nullptr;
    QRadioButton* DirectionUp = nullptr;
    QRadioButton* DirectionDown = nullptr;
    QPushButton* FindNextButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    QPlainTextEdit* memo_;
};
