#pragma once
// The two dialog controls of the order window that Qt has no direct counterpart for:
// a bevel (an etched line or frame drawn in the button-face shades) and a radio group
// (a captioned box of radio buttons laid out in columns with one selected item index).

#include <QGroupBox>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QRadioButton;

namespace app {

class Bevel : public QWidget {
    Q_OBJECT

public:
    enum class Shape { Frame, TopLine, BottomLine };
    enum class Style { Lowered, Raised };

    Bevel(Shape shape, Style style, QWidget* parent = nullptr);

    Shape shape() const { return shape_; }
    Style style() const { return style_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shape shape_;
    Style style_;
};

class RadioGroup : public QGroupBox {
    Q_OBJECT

public:
    RadioGroup(const QString& caption, const QStringList& items, int columns,
               QWidget* parent = nullptr);

    // The selected item, or -1 when none is.
    int ItemIndex() const;
    void SetItemIndex(int index);
    int Count() const;
    QRadioButton* Button(int index) const;

signals:
    void itemIndexChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ArrangeButtons();

    QButtonGroup* group_;
    int columns_;
};

} // namespace app
