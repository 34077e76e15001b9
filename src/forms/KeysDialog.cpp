#include "KeysDialog.h"

#include "KeyString.h"

#include <QApplication>
#include <QToolTip>
#include <QValidator>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

KeysDialog* keysDialog = nullptr;

namespace {

// Takes Latin-1 text of at most 255 characters only, and remembers why it refused the last
// change, so that the field can say why it took nothing.
class KeyStringValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int&) const override {
        for (const char32_t c : input.toUcs4()) {
            if (c > 0xFF) {
                refusal_ = RefusalText(c);
                return Invalid;
            }
        }
        if (static_cast<std::size_t>(input.size()) > KeyString::MaxLength) {
            refusal_ = TooLongText(input.size());
            return Invalid;
        }
        return Acceptable;
    }

    std::optional<QString> TakeRefusal() { return std::exchange(refusal_, std::nullopt); }

private:
    mutable std::optional<QString> refusal_;
};

} // namespace

QString RefusalText(char32_t character) {
    return QStringLiteral("%1 (U+%2) is not a Latin-1 character: a key string holds only "
                          "Latin-1 characters, such as \u00e9 or \u00df")
        .arg(QString::fromUcs4(&character, 1),
             QString::number(character, 16).toUpper().rightJustified(4, '0'));
}

QString TooLongText(qsizetype length) {
    return QStringLiteral("A key string holds at most 255 characters; this would make %1, so the "
                          "field was left as it was")
        .arg(length);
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
    // Key strings are 8-bit and at most 255 characters: a field takes only what can be sent
    // whole, and says why it refuses the rest, typed or pasted. A change that would pass the
    // limit is refused as a whole rather than cut, since the field shows only its last few
    // characters and a cut would go unseen. The field itself has no lower limit than the
    // validator's, so that it never cuts a paste before the validator sees it.
    auto* validator = new KeyStringValidator(this);
    for (int code = 11; code <= 95; ++code) {
        QLineEdit* edit = Slot(code);
        if (edit == nullptr)
            continue;
        edit->setMaxLength(std::numeric_limits<int>::max());
        edit->setValidator(validator);
        connect(edit, &QLineEdit::inputRejected, this, [validator, edit] {
            const std::optional<QString> refusal = validator->TakeRefusal();
            if (!refusal)
                return;
            QApplication::beep();
            QToolTip::showText(edit->mapToGlobal(QPoint(edit->width() / 2, edit->height())),
                               *refusal, edit);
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
