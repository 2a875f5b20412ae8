#pragma once
// A tool button with a main action and a drop-down menu beside it (QToolButton's
// MenuButtonPopup). Qt describes such a button to assistive technology as a menu button whose
// only action is to show its menu; this one is a push button that can be pressed, and still
// offers its menu.

#include <QToolButton>

class TMenuToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit TMenuToolButton(QWidget* parent = nullptr);
};
