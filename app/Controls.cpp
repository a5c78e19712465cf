/*
 * Two custom widgets for the order window. Bevel paints a two-tone etched line or frame in the
 * palette's Dark and Light shades and takes no part in mouse or keyboard handling. RadioGroup
 * wraps an exclusive QButtonGroup of radio buttons whose ids are their item indexes. It reports
 * each new selection through itemIndexChanged and places the buttons itself, in column-major
 * order, when it is built and whenever it is resized.
 */
#include "app/Controls.h"

#include <QButtonGroup>
#include <QPainter>
#include <QRadioButton>
#include <algorithm>

namespace app {

Bevel::Bevel(Shape shape, Style style, QWidget* parent)
    : QWidget(parent), shape_(shape), style_(style) {
    // Mouse events pass through to whatever lies beneath, so a bevel that overlaps other widgets
    // never takes their clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void Bevel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A lowered bevel is the shadow line with the highlight just inside it; raised, the reverse.
    const QColor first = style_ == Style::Lowered ? palette().color(QPalette::Dark)
                                                  : palette().color(QPalette::Light);
    const QColor second = style_ == Style::Lowered ? palette().color(QPalette::Light)
                                                   : palette().color(QPalette::Dark);
    const int right = width() - 1;
    const int bottom = height() - 1;
    switch (shape_) {
    case Shape::TopLine:
        painter.setPen(first);
        painter.drawLine(0, 0, right, 0);
        painter.setPen(second);
        painter.drawLine(0, 1, right, 1);
        break;
    case Shape::BottomLine:
        painter.setPen(first);
        // BottomLine uses the two lowest pixel rows: with a height of 17 they are rows 15 and 16.
        painter.drawLine(0, bottom - 1, right, bottom - 1);
        painter.setPen(second);
        painter.drawLine(0, bottom, right, bottom);
        break;
    case Shape::Frame:
        painter.setPen(first);
        painter.drawRect(0, 0, right - 1, bottom - 1);
        painter.setPen(second);
        painter.drawRect(1, 1, right - 1, bottom - 1);
        break;
    }
}

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, int columns,
                       QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)), columns_(std::max(columns, 1)) {
    group_->setExclusive(true);
    for (int index = 0; index < items.size(); ++index) {
        auto* button = new QRadioButton(items[index], this);
        // The button id is its item index, so checkedId() in ItemIndex yields the index directly.
        group_->addButton(button, index);
    }
    // idToggled fires both for the button turned off and for the one turned on; reacting only to
    // checked gives exactly one signal per change.
    connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) {
            emit itemIndexChanged(id);
        }
    });
    ArrangeButtons();
}

int RadioGroup::ItemIndex() const {
    return group_->checkedId();
}

void RadioGroup::SetItemIndex(int index) {
    if (index == ItemIndex()) {
        return;
    }
    // Checking the button makes idToggled fire, and the lambda in the constructor emits the
    // signal; an index with no button falls through to clearing the selection.
    if (QAbstractButton* button = group_->button(index)) {
        button->setChecked(true);
        return;
    }
    // Clearing the selection of an exclusive group needs the exclusivity off for a moment.
    if (QAbstractButton* checked = group_->checkedButton()) {
        group_->setExclusive(false);
        checked->setChecked(false);
        group_->setExclusive(true);
        emit itemIndexChanged(-1);
    }
}

int RadioGroup::Count() const {
    return static_cast<int>(group_->buttons().size());
}

QRadioButton* RadioGroup::Button(int index) const {
    return qobject_cast<QRadioButton*>(group_->button(index));
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    ArrangeButtons();
}

void RadioGroup::ArrangeButtons() {
    // Items fill the columns top to bottom, each column an equal share of the width below
    // the caption, each row an equal share of the height.
    const int count = Count();
    if (count == 0) {
        return;
    }
    // Rounds up: 5 items in 2 columns need 3 rows.
    const int rows = (count + columns_ - 1) / columns_;
    const int top = fontMetrics().height() + 2;
    const int left = 8;
    const int columnWidth = (width() - 2 * left) / columns_;
    // A row is never shorter than one line of text, even when the box is too low to hold all the
    // rows.
    const int rowHeight = std::max((height() - top - 4) / rows, fontMetrics().height());
    for (int index = 0; index < count; ++index) {
        // Column-major: with 3 rows, item 3 lands in column 1, row 0.
        const int column = index / rows;
        const int row = index % rows;
        Button(index)->setGeometry(left + column * columnWidth, top + row * rowHeight, columnWidth,
                                   rowHeight);
    }
}

} // namespace app
