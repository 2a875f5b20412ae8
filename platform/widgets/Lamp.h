#pragma once
// A round signal lamp: a coloured disc with a light rim, for states such as homed or spindle on.

#include <QColor>
#include <QWidget>

class TLamp : public QWidget {
public:
    explicit TLamp(QWidget* parent = nullptr, QColor colour = Qt::red);

    QColor color() const { return colour_; }
    // Repaints; the lamp's accessible description names the colour, so scripted checks read it.
    void setColor(QColor colour);

    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};
