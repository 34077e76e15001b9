// A go-between for one X client and a real X server that, once told to, takes nothing more from
// the client: the client's next write fails (EPIPE) while what it reads does not end yet, as
// when a server goes away in the middle of a request. Replies to what had passed still come;
// a second later the connection ends, for a client that was only waiting. It listens on the
// abstract socket of a free display number, as a local X server does, so that the client
// takes it for display ":N".
#pragma once

#include <QString>

#include <thread>

class DeafXProxy {
public:
    // server: the display of the real server, ":N".
    explicit DeafXProxy(const QString& server);
    ~DeafXProxy();
    DeafXProxy(const DeafXProxy&) = delete;
    DeafXProxy& operator=(const DeafXProxy&) = delete;

    // ":N"; empty when the proxy could not start.
    QString Display() const { return display_; }

    void StopReading();

private:
    void Run();

    QString serverSocket_;
    QString display_;
    int listener_ = -1;
    int control_[2] = {-1, -1}; // 'd': stop reading the client; 'q': end
    std::thread thread_;
};
