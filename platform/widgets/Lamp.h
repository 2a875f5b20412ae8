#pragma once
// A round signal lamp: a coloured disc with a light rim, for states such as homed or spindle on.
// The lamp is on while it is shown in its on colour (the system's green unless set otherwise); a
// lamp hidden by its owner is off. Its accessible description says which in words, with what that
// means ("on: the machine is homed"), so a screen reader does not depend on the colour.

#include <QColor>
#include <QString>
#include <QWidget>

class TLamp : public QWidget {
public:
    explicit TLamp(QWidget* parent = nullptr, QColor colour = Qt::red);

    QColor color() const { return colour_; }
    void setColor(QColor colour);
    // What on and off mean for this lamp, e.g. "the machine is homed", "the machine is not homed".
    void setStateTexts(const QString& onMeaning, const QString& offMeaning);
    void setOnColor(QColor colour);
    bool isOn() const;

    void setVisible(bool visible) override;
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void describeState();

    QColor colour_;
    QColor onColour_{0, 202, 0};
    QString onMeaning_, offMeaning_;
    bool hiddenByOwner_ = false;
};
