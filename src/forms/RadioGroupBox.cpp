/*
 * Builds one radio button per item, with the item's index as its button id, and lays the buttons
 * out again whenever the items or the size change. The wanted index is kept apart from the
 * buttons, so it can be set before the items exist and survives their replacement.
 */
#include "RadioGroupBox.h"

#include <QStyle>
#include <QStyleOptionGroupBox>

RadioGroupBox::RadioGroupBox(QWidget* parent) : QGroupBox(parent) {
    buttons_.setExclusive(true);
    // A change of selection toggles two buttons; only the one switched on counts.
    connect(&buttons_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            selected_ = id;
    });
}

void RadioGroupBox::setItems(const QStringList& items) {
    for (QAbstractButton* button : buttons_.buttons()) {
        buttons_.removeButton(button);
        delete button; // a child widget of this group
    }
    items_ = items;
    for (int i = 0; i < items_.size(); ++i) {
        auto* button = new QRadioButton(items_[i], this); // owned by this group
        buttons_.addButton(button, i);
        button->show();
    }
    setItemIndex(selected_);
    Arrange();
}

void RadioGroupBox::setItemIndex(int index) {
    selected_ = index; // kept for items set later
    if (QAbstractButton* button = buttons_.button(index))
        button->setChecked(true);
}

void RadioGroupBox::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    Arrange();
}

void RadioGroupBox::Arrange() {
    // Items share the space below the caption equally, each centred in its band.
    const QRect area = contentsRect().adjusted(8, fontMetrics().height(), -4, -4);
    const int count = static_cast<int>(items_.size());
    if (count == 0)
        return;
    for (int i = 0; i < count; ++i) {
        QAbstractButton* button = buttons_.button(i);
        // Multiplying before dividing makes neighbouring bands meet and spreads the remainder: a
        // height of 50 with 3 items gives edges at 0, 16, 33 and 50.
        const int top = area.top() + area.height() * i / count;
        const int bottom = area.top() + area.height() * (i + 1) / count;
        const int h = button->sizeHint().height();
        button->setGeometry(area.left(), (top + bottom - h) / 2, area.width(), h);
    }
}
