/*
 * Starts Xvfb and waits for the display number it reports, then ends the process on Kill or
 * destruction. The wait stops at a full line, at the deadline or when the process exits.
 */
#include "XServer.h"

#include <QDeadlineTimer>

XServer::XServer(const QStringList& options) {
    process_.setStandardErrorFile(QProcess::nullDevice());
    // With -displayfd the server writes its display number there once it is ready.
    process_.start(
        "Xvfb",
        QStringList{"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"} + options);
    QByteArray out;
    const QDeadlineTimer deadline(15000);
    while (!out.contains('\n') && !deadline.hasExpired() &&
           process_.state() != QProcess::NotRunning) {
        process_.waitForReadyRead(100);
        out += process_.readAllStandardOutput();
    }
    // Only a newline proves the number complete, as it may arrive in pieces.
    if (out.contains('\n'))
        display_ = ":" + QString::fromLatin1(out.left(out.indexOf('\n')).trimmed());
}

XServer::~XServer() {
    Kill();
}

void XServer::Kill() {
    // Lets the destructor follow an earlier Kill.
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(15000);
}
