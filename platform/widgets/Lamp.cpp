#include "platform/widgets/Lamp.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

TLamp::TLamp(QWidget* parent, QColor colour) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setColor(colour);
}

void TLamp::setColor(QColor colour) {
    colour_ = colour;
    describeState();
    update();
}

void TLamp::setStateTexts(const QString& onMeaning, const QString& offMeaning) {
    onMeaning_ = onMeaning;
    offMeaning_ = offMeaning;
    describeState();
}

void TLamp::setOnColor(QColor colour) {
    onColour_ = colour;
    describeState();
}

bool TLamp::isOn() const { return !hiddenByOwner_ && colour_ == onColour_; }

void TLamp::setVisible(bool visible) {
    // Only an explicit hide turns the lamp off: a lamp inside a panel not shown yet keeps its state.
    hiddenByOwner_ = !visible;
    QWidget::setVisible(visible);
    describeState();
}

void TLamp::describeState() {
    const bool on = isOn();
    const QString& meaning = on ? onMeaning_ : offMeaning_;
    QString text = on ? "on" : "off";
    if (!meaning.isEmpty()) text += ": " + meaning;
    if (text != accessibleDescription()) setAccessibleDescription(text);
}

void TLamp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height()) - 2;
    const QRectF disc((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    // A highlight above the centre makes the disc read as a lamp; the centre keeps the pure colour.
    QRadialGradient shine(disc.center(), side / 2.0, disc.center() - QPointF(side / 5.0, side / 5.0));
    shine.setColorAt(0, colour_.lighter(160));
    shine.setColorAt(0.45, colour_);
    shine.setColorAt(1, colour_.darker(130));
    painter.setPen(QPen(colour_.darker(170), 1));
    painter.setBrush(shine);
    painter.drawEllipse(disc);
}
