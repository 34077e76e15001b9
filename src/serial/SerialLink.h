// The serial link to the calculator: open the selected port at the selected rate, and read it
// for the next key byte. The calculator only ever sends; nothing is written to the port. When
// the device goes away while open, the link watches for it to come back (DeviceWatch), or, when
// the system gives it no watch, looks for it once a second.
#pragma once

#include "DeviceWatch.h"
#include "Relay.h"
#include "RelayLoop.h"

#include <QObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

class SerialLink : public QObject, public RelayPort {
    Q_OBJECT

public:
    explicit SerialLink(QObject* parent = nullptr);
    ~SerialLink() override;

    // The devices of the four ports: /dev/ttyS0 to /dev/ttyS3 unless replaced.
    void SetDevice(int port, const QString& device);
    QString Device(int port) const;

    // Where device nodes and their descriptions are looked for: /dev and /sys unless replaced.
    void SetFolders(DeviceFolders folders) { folders_ = std::move(folders); }

    // Opens the port at the rate of params, 8N1, no flow control, and throws away whatever the
    // line received before. When that device is open already it stays open, so no byte waiting
    // in it is lost, and only a changed rate is applied. False when it cannot be opened;
    // ErrorMessage() then says why.
    bool InitPort(int port, int params) override;

    // Gives the port up: other programs may open it, and bytes sent meanwhile are never read.
    void Close() override;
    bool IsOpen() const { return port_ != nullptr; }

    // The next byte received, each exactly once and in order.
    std::optional<std::uint8_t> ReadPort() override;

    // Away: the device went away after it was opened (unplugged, hung up); it was closed, and
    // its return is watched for.
    Status State() const override;

    // Opens the device again when the news says it may be back: the port's own path, or else
    // the USB adapter it was (SameDevice) under another name.
    bool Reopen() override;

    // The port's device (its path) is not there: waits for it to appear, as for one that went
    // away.
    bool AwaitDevice(int port, int params) override;

    QString ErrorMessage() const { return error_; }

    // While Away: why the device's return is looked for once a second instead of watched (the
    // system gave no watch); empty while it is watched.
    QString SlowCheckReason() const { return slowCheckReason_; }

private:
    std::unique_ptr<QSerialPort> Open(const QString& path, int baudRate);
    QString OpenFailure(const QString& device, const QSerialPort& serial) const;
    void Opened(std::unique_ptr<QSerialPort> serial, const QString& path);
    void OnError(QSerialPort::SerialPortError error);
    void OnNews();
    void WatchForReturn();
    void CheckSlowly(int error);

    std::array<QString, PortCount> devices_;
    DeviceFolders folders_;
    std::unique_ptr<QSerialPort> port_;
    QString device_;      // the port's device, as it was set
    QString openedPath_;  // what was opened for it: another name when its adapter came back so
    int baudRate_ = 9600; // of the port
    QString error_;
    // While the device is away: what was received before it went, what it said of itself, and
    // the watch for its return.
    bool away_ = false;
    std::deque<std::uint8_t> received_;
    std::optional<DeviceIdentity> identity_;
    std::unique_ptr<DeviceWatch> watch_;
    std::unique_ptr<QSocketNotifier> watchNotifier_;
    std::unique_ptr<QTimer> slowCheck_; // in place of the watch, when none could be had
    QString slowCheckReason_;
    bool news_ = false;
};
