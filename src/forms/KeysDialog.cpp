#include "KeysDialog.h"

#include <QApplication>
#include <QToolTip>
#include <QValidator>

#include <algorithm>
#include <optional>
#include <utility>

KeysDialog* keysDialog = nullptr;

namespace {

// Takes Latin-1 text only, and remembers the first character it refused, so that the field
// can say why it took nothing.
class Latin1Validator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int&) const override {
        for (const char32_t c : input.toUcs4()) {
            if (c > 0xFF) {
                refused_ = c;
                return Invalid;
            }
        }
        return Acceptable;
    }

    std::optional<char32_t> TakeRefused() { return std::exchange(refused_, std::nullopt); }

private:
    mutable std::optional<char32_t> refused_;
};

} // namespace

QString RefusalText(char32_t character) {
    return QStringLiteral("%1 (U+%2) is not a Latin-1 character: a key string holds only "
                          "Latin-1 characters, such as \u00e9 or \u00df")
        .arg(QString::fromUcs4(&character, 1),
             QString::number(character, 16).toUpper().rightJustified(4, '0'));
}

KeysDialog::KeysDialog(QWidget* parent) : ModalDialog(parent) {
    setupUi(this);
    SetUpWindow();
    move(12, 109);
    // The form file cannot hold a text that is only white space: the space key's default.
    B94->setText(QStringLiteral(" "));
    Label1->adjustSize();
    // The stand-in for the designed font may be wider: let the caption show whole.
    E48->resize(std::max(E48->width(), E48->sizeHint().width()), E48->height());
    // Key strings are 8-bit: a field takes only characters that can be sent, and says why it
    // refuses the others, typed or pasted.
    auto* latin1 = new Latin1Validator(this);
    for (int code = 11; code <= 95; ++code) {
        QLineEdit* edit = Slot(code);
        if (edit == nullptr)
            continue;
        edit->setValidator(latin1);
        connect(edit, &QLineEdit::inputRejected, this, [latin1, edit] {
            const std::optional<char32_t> refused = latin1->TakeRefused();
            if (!refused)
                return; // the length limit, which speaks for itself
            QApplication::beep();
            QToolTip::showText(edit->mapToGlobal(QPoint(edit->width() / 2, edit->height())),
                               RefusalText(*refused), edit);
        });
    }
    connect(OK, &QPushButton::clicked, this, &KeysDialog::OKClick);
    keysDialog = this;
}

KeysDialog::~KeysDialog() {
    if (keysDialog == this)
        keysDialog = nullptr;
}

QLineEdit* KeysDialog::Slot(int code) const {
    const int row = code / 10;
    const int column = code % 10;
    const int columns = row <= 4 ? 6 : 5;
    if (row < 1 || row > 9 || column < 1 || column > columns)
        return nullptr;
    return findChild<QLineEdit*>(QStringLiteral("B%1").arg(code), Qt::FindDirectChildrenOnly);
}
