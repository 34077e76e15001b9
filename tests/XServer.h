// A private Xvfb server for one test, when the test needs a server of its own: one with
// options of its own (-extension XTEST leaves XTest out), or one to kill.
#pragma once

#include <QProcess>
#include <QStringList>

class XServer {
public:
    explicit XServer(const QStringList& options = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N" once the server accepts connections; empty when it did not start.
    QString Display() const { return display_; }

    // The server goes away at once, as when it crashes.
    void Kill();

private:
    QProcess process_;
    QString display_;
};
