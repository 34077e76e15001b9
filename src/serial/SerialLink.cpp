#include "SerialLink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

SerialLink::SerialLink(QObject* parent) : QObject(parent) {
    for (int i = 0; i < PortCount; ++i)
        devices_[i] = QStringLiteral("/dev/ttyS%1").arg(i);
}

SerialLink::~SerialLink() {
    Close();
}

void SerialLink::SetDevice(int port, const QString& device) {
    devices_.at(port) = device;
}

QString SerialLink::Device(int port) const {
    return devices_.at(port);
}

bool SerialLink::InitPort(int port, int params) {
    failed_ = false;
    error_.clear();
    if (port_ != nullptr && device_ == Device(port)) {
        if (port_->baudRate() == BaudRateOf(params) || port_->setBaudRate(BaudRateOf(params)))
            return true;
        error_ = tr("Cannot set the serial port %1 to %2 bit/s: %3")
                     .arg(device_)
                     .arg(BaudRateOf(params))
                     .arg(port_->errorString());
        Close();
        return false;
    }
    Close();
    if (Device(port).isEmpty()) {
        error_ = tr("Serial port Com%1 has no device").arg(port + 1);
        return false;
    }

    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(Device(port));
    serial->setBaudRate(BaudRateOf(params));
    serial->setDataBits(QSerialPort::Data8);
    serial->setParity(QSerialPort::NoParity);
    serial->setStopBits(QSerialPort::OneStop);
    serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!serial->open(QIODevice::ReadOnly)) {
        error_ = OpenFailure(port, *serial);
        return false;
    }
    // Key presses sent while the relay was stopped are not the user's wish now.
    serial->clear(QSerialPort::Input);
    connect(serial.get(), &QSerialPort::errorOccurred, this, &SerialLink::OnError);
    port_ = std::move(serial);
    device_ = Device(port);
    return true;
}

QString SerialLink::OpenFailure(int port, const QSerialPort& serial) const {
    const QString device = Device(port);
    const QString cannot = tr("Cannot open the serial port %1: ").arg(device);
    switch (serial.error()) {
    case QSerialPort::UnsupportedOperationError:
        // The device takes no terminal settings: a file, a folder, /dev/null.
        return cannot + tr("%1 is not a serial port").arg(device);
    case QSerialPort::PermissionError: {
        // Qt reports a port locked by another program, or held by one for its sole use, as a
        // permission error too; only a device the user may not read needs the dialout group.
        const QByteArray path = device.toLocal8Bit();
        if (faccessat(AT_FDCWD, path.constData(), R_OK, AT_EACCESS) == 0 || errno != EACCES)
            return cannot + tr("%1 is in use by another program").arg(device);
        return cannot + serial.errorString() +
               tr(". To use serial ports, your user must be in the dialout group "
                  "(sudo adduser $USER dialout, then log in again)");
    }
    default:
        return cannot + serial.errorString();
    }
}

void SerialLink::Close() {
    failed_ = false;
    if (port_ == nullptr)
        return;
    port_->disconnect(this);
    port_->close();
    port_.reset();
}

std::optional<std::uint8_t> SerialLink::ReadPort() {
    char byte = 0;
    if (port_ == nullptr || !port_->getChar(&byte))
        return std::nullopt;
    return static_cast<std::uint8_t>(byte);
}

RelayPort::Status SerialLink::State() const {
    if (port_ != nullptr)
        return Status::Open;
    return failed_ ? Status::Lost : Status::Closed;
}

void SerialLink::OnError(QSerialPort::SerialPortError error) {
    const bool fatal = error == QSerialPort::ReadError || error == QSerialPort::ResourceError ||
                       error == QSerialPort::UnknownError;
    if (!fatal || port_ == nullptr)
        return;
    // The system's own text is whatever the last call left behind ("Resource temporarily
    // unavailable"), which tells the user nothing.
    error_ = tr("The serial port %1 was disconnected or stopped answering").arg(device_);
    failed_ = true;
    // A vanished device keeps reporting read errors without ever closing: close it once.
    port_->disconnect(this);
    port_->close();
    port_.release()->deleteLater(); // we may be inside one of its own signals
}
