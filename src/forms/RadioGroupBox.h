// A captioned group of radio buttons, one per item, stacked evenly; ItemIndex is the selection.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

#include <vector>

class RadioGroupBox : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList items READ items WRITE setItems)
    Q_PROPERTY(int itemIndex READ ItemIndex WRITE setItemIndex)

public:
    explicit RadioGroupBox(QWidget* parent = nullptr);

    QStringList items() const { return items_; }
    void setItems(const QStringList& items);

    // The selected item, -1 when none.
    int ItemIndex() const { return buttons_.checkedId(); }
    void setItemIndex(int index);

    QRadioButton* Button(int index) const {
        return qobject_cast<QRadioButton*>(buttons_.button(index));
    }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Arrange();

    QStringList items_;
    int selected_ = -1;
    QButtonGroup buttons_;
};
