/*
 * Derives a readable title from an executable's path and shows errors in a message box that blocks
 * until answered.
 */
#include "ErrorBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

QString ApplicationTitle(const QString& executablePath) {
    QString name = QFileInfo(executablePath).fileName();
    name = name.left(name.indexOf('.')); // the whole name when there is no full stop
    // "/opt/RELAY.EXE" has become "RELAY" here and ends as "Relay"; an empty or one-character name
    // stays as it is.
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

void ShowError(const QString& message) {
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message + ".",
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
