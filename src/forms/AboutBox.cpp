#include "AboutBox.h"

AboutBox* aboutBox = nullptr;

AboutBox::AboutBox(QWidget* parent) : ModalDialog(parent) {
    setupUi(this);
    SetUpWindow();
    move(279, 147);
    // Each label fits its text and stands centred on the group box's centre line. Where the
    // designed font is missing, the stand-in may be wider: shrink it until the text fits.
    const int centre = GroupBox1->width() / 2;
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5}) {
        QFont font = label->font();
        while (label->fontMetrics().horizontalAdvance(label->text()) > GroupBox1->width() - 8 &&
               font.pointSize() > 8) {
            font.setPointSize(font.pointSize() - 1);
            label->setFont(font);
        }
        label->adjustSize();
        label->move(centre - label->width() / 2, label->y());
    }
    connect(Button1, &QPushButton::clicked, this, &AboutBox::Button1Click);
    aboutBox = this;
}

void AboutBox::ShowRoute(const QString& route, const QString& description) {
    RouteLabel->setText(tr("Types through: %1").arg(route));
    RouteLabel->setToolTip(description);
}

AboutBox::~AboutBox() {
    if (aboutBox == this)
        aboutBox = nullptr;
}
