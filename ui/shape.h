#pragma once
// A filled figure with a thin outline: the window's link and card indicators.

#include <QColor>
#include <QWidget>

class Shape : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(Figure figure READ figure WRITE setFigure)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor)

  public:
    // Circle: the largest circle centred in the box. RoundRect: the box with
    // corners rounded by a quarter of its smaller side.
    enum Figure { Circle, RoundRect };
    Q_ENUM(Figure)

    explicit Shape(QWidget *parent = nullptr);

    Figure figure() const { return m_figure; }
    void setFigure(Figure figure);
    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor &color);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    Figure m_figure = Circle;
    QColor m_fill = Qt::white;
};
