/*
 * Holds an integer position in [minimum, maximum] and moves it by the increment on each arrow
 * click, painting the top and bottom halves as bevelled arrow buttons. A left press clicks the
 * half under the cursor at once and starts the repeat timer. The timer fires first after 400 ms
 * and then every 100 ms, until release or disabling stops it.
 */
#include "ui/updown.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace {
constexpr int kFirstRepeatMs = 400;
constexpr int kRepeatMs = 100;
} // namespace

UpDown::UpDown(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_repeat.setInterval(kRepeatMs);
    connect(&m_repeat, &QTimer::timeout, this, [this] {
        // The first timeout came after the longer first delay, so resetting here makes the ticks
        // after it fast.
        m_repeat.setInterval(kRepeatMs);
        if (m_pressed >= 0) click(Button(m_pressed));
    });
}

void UpDown::setMinimum(int value)
{
    m_min = value;
    if (m_max < m_min) m_max = m_min;
    setPosition(m_position);
}

void UpDown::setMaximum(int value)
{
    m_max = value;
    if (m_min > m_max) m_min = m_max;
    setPosition(m_position);
}

void UpDown::setPosition(int value)
{
    m_position = qBound(m_min, value, m_max);
}

void UpDown::click(Button button)
{
    // Computed in 64 bits so that position plus increment cannot overflow int. For example,
    // position 98 with increment 5 and maximum 100 gives 103, which becomes 100, or the minimum 0
    // with wrap on.
    const qint64 step = button == Up ? m_increment : -qint64(m_increment);
    qint64 next = qint64(m_position) + step;
    if (next > m_max) next = m_wrap ? m_min : m_max;
    if (next < m_min) next = m_wrap ? m_max : m_min;
    m_position = int(next);
    emit clicked(button);
}

QRect UpDown::half(Button button) const
{
    // On odd heights the extra row goes to Down: a height of 33 gives Up rows 0–15 and Down rows
    // 16–32.
    const int top = height() / 2;
    return button == Up ? QRect(0, 0, width(), top) : QRect(0, top, width(), height() - top);
}

void UpDown::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    for (Button b : {Up, Down}) {
        QStyleOptionButton bevel;
        bevel.initFrom(this);
        bevel.rect = half(b);
        bevel.state |= (m_pressed == b) ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &bevel, &p, this);

        QStyleOption arrow;
        arrow.initFrom(this);
        arrow.rect = half(b).adjusted(6, 3, -6, -3);
        style()->drawPrimitive(b == Up ? QStyle::PE_IndicatorArrowUp
                                       : QStyle::PE_IndicatorArrowDown,
                               &arrow, &p, this);
    }
}

void UpDown::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const Button b = half(Up).contains(event->position().toPoint()) ? Up : Down;
    m_pressed = b;
    update();
    m_repeat.start(kFirstRepeatMs);
    click(b);
}

void UpDown::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) stopRepeat();
    QWidget::mouseReleaseEvent(event);
}

void UpDown::changeEvent(QEvent *event)
{
    // Disabling in the middle of a press stops the repeat, so the timer does not go on clicking.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) stopRepeat();
    QWidget::changeEvent(event);
}

void UpDown::stopRepeat()
{
    m_repeat.stop();
    m_pressed = -1;
    update();
}
