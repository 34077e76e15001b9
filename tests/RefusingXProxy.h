// A go-between for X clients and a real X server that spoils every ChangeKeyboardMapping
// request on its way (its first keycode becomes 0), so that the server itself refuses it with
// BadValue. A trusted client's mapping change never fails on a real server otherwise; this
// shows how a program takes the server's refusal. Everything else passes unchanged, but not the
// descriptors a server may hand over with a reply: Qt must be kept from MIT-SHM
// (QT_XCB_NO_MITSHM=1).
#pragma once

#include <QString>

#include <thread>

class RefusingXProxy {
public:
    // server: the display of the real server, ":N".
    explicit RefusingXProxy(const QString& server);
    ~RefusingXProxy();
    RefusingXProxy(const RefusingXProxy&) = delete;
    RefusingXProxy& operator=(const RefusingXProxy&) = delete;

    // The display clients connect to ("127.0.0.1:N"); empty when the proxy could not start.
    QString Display() const { return display_; }

private:
    void Run();

    QString serverSocket_;
    QString display_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};
