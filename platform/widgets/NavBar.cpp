/*
 * Builds the bar as a vertical stack of caption strip, panel stack and button area, and keeps
 * three indexes in step: each panel's stack page, button-group id and position in buttons_ are one
 * number. A click reaches setActivePanel through the exclusive group. That call switches the page,
 * checks the button, copies the caption to the strip and signals only on a real change.
 */
#include "platform/widgets/NavBar.h"

#include <QButtonGroup>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

TNavBar::TNavBar(QWidget* parent)
    : QWidget(parent), caption_(new QLabel(this)), stack_(new QStackedWidget(this)), buttonArea_(new QWidget(this)),
      group_(new QButtonGroup(this)) {
    setObjectName("NavBar");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    caption_->setObjectName("NavBarCaption");
    caption_->setMinimumHeight(26);
    caption_->setContentsMargins(8, 0, 4, 0);
    caption_->setStyleSheet("QLabel { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5B7DB1, "
                            "stop:1 #2F4F86); color: white; font-weight: bold; }");
    layout->addWidget(caption_);
    // Stretch factor 1 gives the panel stack all spare height.
    layout->addWidget(stack_, 1);

    auto* buttons = new QVBoxLayout(buttonArea_);
    buttons->setContentsMargins(0, 1, 0, 0);
    buttons->setSpacing(1);
    layout->addWidget(buttonArea_);
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idClicked, this, &TNavBar::setActivePanel);
}

int TNavBar::addPanel(const QString& caption, QWidget* panel) {
    // The index is the count before adding, so panels are numbered 0, 1, 2 in the order they are
    // added.
    const int index = static_cast<int>(buttons_.size());
    stack_->addWidget(panel);
    auto* button = new QToolButton(buttonArea_);
    button->setText(caption);
    button->setCheckable(true);
    button->setAutoRaise(false);
    button->setMinimumHeight(26);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setStyleSheet("QToolButton { text-align: left; padding-left: 8px; font-weight: bold; "
                          "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #F4F7FB, stop:1 #D5DEEA); "
                          "border: 1px solid #A7B6CB; } "
                          "QToolButton:checked { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                          "stop:0 #FFE8A6, stop:1 #FFC65A); }");
    group_->addButton(button, index);
    buttonArea_->layout()->addWidget(button);
    buttons_.push_back(button);
    // The first panel becomes active at once so the strip has a caption; later panels leave the
    // active one as it is.
    if (index == 0) setActivePanel(0);
    return index;
}

QWidget* TNavBar::panel(int index) const {
    return index >= 0 && index < panelCount() ? stack_->widget(index) : nullptr;
}

QString TNavBar::panelCaption(int index) const {
    return index >= 0 && index < panelCount() ? buttons_[static_cast<size_t>(index)]->text() : QString();
}

void TNavBar::setActivePanel(int index) {
    if (index < 0 || index >= panelCount()) return;
    // Measured before the switch. Re-selecting the active panel re-checks its button but emits
    // nothing, and neither does adding the first panel, since the stack already shows page 0.
    const bool changed = stack_->currentIndex() != index;
    stack_->setCurrentIndex(index);
    buttons_[static_cast<size_t>(index)]->setChecked(true);
    caption_->setText(panelCaption(index));
    if (changed) emit activePanelChanged(index);
}

int TNavBar::activePanel() const { return panelCount() > 0 ? stack_->currentIndex() : -1; }

void TNavBar::setPanelTabVisible(int index, bool visible) {
    if (QAbstractButton* button = panelButton(index)) button->setVisible(visible);
}

bool TNavBar::panelTabVisible(int index) const {
    const QAbstractButton* button = panelButton(index);
    // isHidden rather than isVisible, so a button hidden only because the bar is not shown yet
    // still counts as visible.
    return button && !button->isHidden();
}

QAbstractButton* TNavBar::panelButton(int index) const {
    return index >= 0 && index < panelCount() ? buttons_[static_cast<size_t>(index)] : nullptr;
}
