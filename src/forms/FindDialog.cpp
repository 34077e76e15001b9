/*
 * Runs in one of two states: listening, or a notice with a Close button. The finder lives only as
 * long as the window listens: the constructor drops it when it has no port to listen to, TimedOut
 * when the time is up. A key press found stores device and rate, then accepts the dialog.
 */
#include "FindDialog.h"

#include <QPushButton>

#include <chrono>
#include <string>
#include <vector>

FindDialog::FindDialog(const QStringList& candidates, int firstRate, int timeoutSeconds,
                       QWidget* parent)
    : QDialog(parent), timeoutSeconds_(timeoutSeconds) {
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    finder_ = std::make_unique<PortFinder>(candidates, firstRate);
    Ports->setText(finder_->Listening().join('\n'));
    // Kept as a copy, because the finder may be gone by the time Status is filled.
    problems_ = finder_->Problems();
    if (finder_->Listening().isEmpty()) {
        PortsHeading->hide();
        Ports->hide();
        Prompt->setText(QString::fromStdString(AsSentence(NoPortMessage())));
        Buttons->button(QDialogButtonBox::Cancel)->setText(tr("Close"));
        // The timer is not started on this path, so TimedOut, which uses the finder unchecked,
        // cannot run.
        finder_.reset();
    } else {
        connect(finder_.get(), &PortFinder::Found, this, [this](const QString& device, int rate) {
            device_ = device;
            rate_ = rate;
            accept();
        });
        connect(finder_.get(), &PortFinder::WrongRate, this, &FindDialog::ShowStatus);
        timeout_.setSingleShot(true);
        connect(&timeout_, &QTimer::timeout, this, &FindDialog::TimedOut);
        timeout_.start(std::chrono::seconds(timeoutSeconds));
    }
    Status->setText(problems_.join('\n'));
    Status->setVisible(!problems_.isEmpty());
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

FindDialog::~FindDialog() = default;

void FindDialog::ShowStatus(const QString& text) {
    // As a sentence of its own under the prompt, after the ports that could not be had.
    const QString sentence = QString::fromStdString(AsSentence(text.toStdString()));
    // Built afresh from problems_, so a new text replaces the last: with two problems it is always
    // the third line.
    Status->setText(QStringList(problems_ + QStringList{sentence}).join('\n'));
    Status->show();
}

void FindDialog::TimedOut() {
    std::vector<std::string> listened;
    for (const QString& device : finder_->Listening())
        listened.push_back(device.toStdString());
    finder_.reset(); // the ports are given back
    Prompt->setText(QString::fromStdString(AsSentence(NothingMessage(listened, timeoutSeconds_))));
    PortsHeading->hide();
    Ports->hide();
    Status->hide();
    // Only the label changes; the button still rejects the dialog.
    Buttons->button(QDialogButtonBox::Cancel)->setText(tr("Close"));
}
