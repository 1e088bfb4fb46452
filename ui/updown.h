#pragma once
// An up/down pair of arrow buttons bound to no edit: holds a position within
// [minimum, maximum], moves it by increment on each arrow click (clamped at
// the ends unless wrap is on) and reports every click, also one that could
// not move the position. Holding an arrow repeats the click. Takes no focus.

#include <QTimer>
#include <QWidget>

class UpDown : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(int position READ position WRITE setPosition)
    Q_PROPERTY(int increment READ increment WRITE setIncrement)
    Q_PROPERTY(bool wrap READ wrap WRITE setWrap)

  public:
    enum Button { Up, Down };
    Q_ENUM(Button)

    explicit UpDown(QWidget *parent = nullptr);

    int minimum() const { return m_min; }
    void setMinimum(int value);
    int maximum() const { return m_max; }
    void setMaximum(int value);
    int position() const { return m_position; }
    // Clamped into the range; emits nothing.
    void setPosition(int value);
    int increment() const { return m_increment; }
    void setIncrement(int value) { m_increment = value; }
    bool wrap() const { return m_wrap; }
    void setWrap(bool on) { m_wrap = on; }

    // What a click on that arrow does: move, then emit clicked().
    void click(Button button);

    QSize sizeHint() const override { return {25, 33}; }

  signals:
    void clicked(UpDown::Button button);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    QRect half(Button button) const;
    void stopRepeat();

    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
    int m_increment = 1;
    bool m_wrap = false;
    int m_pressed = -1; // the Button held down, or -1
    QTimer m_repeat;
};
