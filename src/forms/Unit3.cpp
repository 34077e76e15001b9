#include "Unit3.h"

#include <QRegularExpressionValidator>

#include <algorithm>

TForm3* Form3 = nullptr;

TForm3::TForm3(QWidget* parent) : TDialog(parent) {
    setupUi(this);
    SetUpWindow();
    move(12, 109);
    // The form file cannot hold a text that is only white space: the space key's default.
    B94->setText(QStringLiteral(" "));
    Label1->adjustSize();
    // The stand-in for the designed font may be wider: let the caption show whole.
    E48->resize(std::max(E48->width(), E48->sizeHint().width()), E48->height());
    // Key strings are 8-bit: accept only characters that can be sent.
    auto* latin1 = new QRegularExpressionValidator(QRegularExpression("[\\x{0}-\\x{ff}]*"), this);
    for (int code = 11; code <= 95; ++code)
        if (QLineEdit* edit = Slot(code))
            edit->setValidator(latin1);
    connect(OK, &QPushButton::clicked, this, &TForm3::OKClick);
    Form3 = this;
}

TForm3::~TForm3() {
    if (Form3 == this)
        Form3 = nullptr;
}

QLineEdit* TForm3::Slot(int code) const {
    const int row = code / 10;
    const int column = code % 10;
    const int columns = row <= 4 ? 6 : 5;
    if (row < 1 || row > 9 || column < 1 || column > columns)
        return nullptr;
    return findChild<QLineEdit*>(QStringLiteral("B%1").arg(code), Qt::FindDirectChildrenOnly);
}
