/*
 * Paints a filled figure with a one-pixel black outline, which takes no focus and lets mouse
 * events fall through to the widget beneath. Setting the figure always repaints; setting the fill
 * repaints only when the colour changes.
 */
#include "ui/shape.h"

#include <QPainter>

Shape::Shape(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Shape::setFigure(Figure figure)
{
    m_figure = figure;
    update();
}

void Shape::setFillColor(const QColor &color)
{
    if (color == m_fill) return;
    m_fill = color;
    update();
}

void Shape::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(m_fill);
    // Insetting by half a pixel keeps the centred 1px pen inside the widget, so the outline is not
    // clipped at the edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_figure == Circle) {
        const qreal d = qMin(box.width(), box.height());
        p.drawEllipse(QRectF(0, 0, d, d).translated(box.center() - QPointF(d / 2, d / 2)));
    } else {
        const qreal r = qMin(box.width(), box.height()) / 4;
        p.drawRoundedRect(box, r, r);
    }
}
