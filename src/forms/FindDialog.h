// The small window of Find… in Communications: it listens to every candidate port while it is
// up, lists them, and closes with the port and rate found as soon as a key press arrives.
// Cancel (or Escape) closes it with nothing found.
#pragma once

#include "PortFinder.h"
#include "ui_FindDialog.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class FindDialog : public QDialog, public Ui::FindDialog {
    Q_OBJECT

public:
    // Starts listening at once; after timeoutSeconds without a key press the window says so
    // and listens no more.
    FindDialog(const QStringList& candidates, int firstRate, int timeoutSeconds,
               QWidget* parent = nullptr);
    ~FindDialog() override;

    // What was found, once the window has been accepted.
    QString Device() const { return device_; }
    int Rate() const { return rate_; }

private:
    void ShowStatus(const QString& text);
    void TimedOut();

    std::unique_ptr<PortFinder> finder_;
    QStringList problems_; // ports that could not be listened to, and why
    QTimer timeout_;
    int timeoutSeconds_;
    QString device_;
    int rate_ = 0;
};
