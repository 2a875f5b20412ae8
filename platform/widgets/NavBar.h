#pragma once
// The navigation bar of the main window's left column: a caption strip that names the active
// panel, the panels stacked below it (one shown at a time) and one caption button per panel at the
// bottom. A panel's button can be hidden; the panel stays and can still be shown by the program.

#include <QWidget>

#include <vector>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QStackedWidget;
class QToolButton;

class TNavBar : public QWidget {
    Q_OBJECT
public:
    explicit TNavBar(QWidget* parent = nullptr);

    // Adds a panel (the bar takes ownership) and returns its index.
    int addPanel(const QString& caption, QWidget* panel);
    int panelCount() const { return static_cast<int>(buttons_.size()); }
    QWidget* panel(int index) const;
    QString panelCaption(int index) const;

    // An index outside the panels changes nothing.
    void setActivePanel(int index);
    int activePanel() const;

    void setPanelTabVisible(int index, bool visible);
    bool panelTabVisible(int index) const;
    QAbstractButton* panelButton(int index) const;
    QLabel* captionStrip() const { return caption_; }

signals:
    void activePanelChanged(int index);

private:
    QLabel* caption_;
    QStackedWidget* stack_;
    QWidget* buttonArea_;
    QButtonGroup* group_;
    std::vector<QToolButton*> buttons_;
};
