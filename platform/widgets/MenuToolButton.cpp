/*
 * Gives TMenuToolButton its own accessibility interface. The constructor installs, once per
 * process, a factory that answers for the class name TMenuToolButton with a push-button role. The
 * interface offers a press action and, when a menu is set, a show-menu action. It reports the
 * popup and pressed states, and falls back on the caption when Qt gives no name.
 */
#include "platform/widgets/MenuToolButton.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <mutex>

namespace {

class TMenuToolButtonAccessible : public QAccessibleWidget {
public:
    explicit TMenuToolButtonAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::PushButton) {}

    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }

    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty()) {
            // The caption without its mnemonic marks ("&&" stands for one ampersand).
            const QString caption = button()->text();
            // Drops each ampersand and keeps the character after it, so "&&" becomes "&" and
            // "&Run" becomes "Run"; a lone trailing ampersand is kept.
            for (qsizetype i = 0; i < caption.size(); ++i) {
                if (caption[i] == '&' && i + 1 < caption.size()) ++i;
                text += caption[i];
            }
        }
        return text;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.hasPopup = button()->menu() != nullptr;
        s.pressed = button()->isDown();
        return s;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) {
            names << pressAction();
            if (button()->menu()) names << showMenuAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        // A disabled button runs no action, not even one of the base class's.
        if (!widget()->isEnabled()) return;
        if (action == pressAction()) {
            button()->click();
        } else if (action == showMenuAction() && button()->menu()) {
            button()->showMenu();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }
};

QAccessibleInterface* MenuToolButtonFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("TMenuToolButton") && object && object->isWidgetType())
        return new TMenuToolButtonAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

TMenuToolButton::TMenuToolButton(QWidget* parent) : QToolButton(parent) {
    static std::once_flag installed;
    // call_once stops each later button from installing the factory again.
    std::call_once(installed, [] { QAccessible::installFactory(&MenuToolButtonFactory); });
    setPopupMode(QToolButton::MenuButtonPopup);
}
