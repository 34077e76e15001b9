#include "SerialLink.h"

SerialLink::SerialLink(QObject* parent) : QObject(parent) {
    for (int i = 0; i < PortCount; ++i)
        devices_[i] = QStringLiteral("/dev/ttyS%1").arg(i);
}

SerialLink::~SerialLink() = default;

void SerialLink::SetDevice(int port, const QString& device) {
    devices_.at(port) = device;
}

QString SerialLink::Device(int port) const {
    return devices_.at(port);
}

bool SerialLink::InitPort(int port, int params) {
    port_.reset();
    failed_ = false;
    error_.clear();

    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(Device(port));
    serial->setBaudRate(BaudRateOf(params));
    serial->setDataBits(QSerialPort::Data8);
    serial->setParity(QSerialPort::NoParity);
    serial->setStopBits(QSerialPort::OneStop);
    serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!serial->open(QIODevice::ReadOnly)) {
        error_ = tr("Cannot open the serial port %1: %2").arg(Device(port), serial->errorString());
        if (serial->error() == QSerialPort::PermissionError)
            error_ += tr(". To use serial ports, your user must be in the dialout group "
                         "(sudo adduser $USER dialout, then log in again)");
        return false;
    }
    connect(serial.get(), &QSerialPort::errorOccurred, this, &SerialLink::OnError);
    port_ = std::move(serial);
    device_ = Device(port);
    return true;
}

std::uint8_t SerialLink::ReadPort(int /*port: the one opened by InitPort*/) {
    char byte = 0;
    if (port_ == nullptr || !port_->getChar(&byte))
        return NoKeyByte;
    return static_cast<std::uint8_t>(byte);
}

bool SerialLink::HasData() const {
    return port_ != nullptr && port_->bytesAvailable() > 0;
}

void SerialLink::OnError(QSerialPort::SerialPortError error) {
    const bool fatal = error == QSerialPort::ReadError || error == QSerialPort::ResourceError ||
                       error == QSerialPort::UnknownError;
    if (!fatal || port_ == nullptr)
        return;
    // A vanished device keeps reporting read errors without ever closing: close it once.
    error_ = tr("The serial port %1 stopped working: %2").arg(device_, port_->errorString());
    failed_ = true;
    port_->close();
    port_.release()->deleteLater(); // we may be inside one of its own signals
}
