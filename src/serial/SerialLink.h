// The serial link to the calculator: open the selected port at the selected rate, and poll it
// for the next key byte. The calculator only ever sends; nothing is written to the port.
#pragma once

#include "Relay.h"
#include "RelayLoop.h"

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <array>
#include <cstdint>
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

    // Lost: the port failed after it was opened (device gone, read error), and was closed.
    Status State() const override;
    QString ErrorMessage() const { return error_; }

private:
    QString OpenFailure(int port, const QSerialPort& serial) const;
    void OnError(QSerialPort::SerialPortError error);

    std::array<QString, PortCount> devices_;
    std::unique_ptr<QSerialPort> port_;
    QString device_; // of the open port
    bool failed_ = false;
    QString error_;
};
