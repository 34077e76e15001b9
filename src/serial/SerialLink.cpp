#include "SerialLink.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

// How often the device's return is looked for when nothing would tell of it.
constexpr int SlowCheckMilliseconds = 1000;

} // namespace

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
    error_.clear();
    const int baudRate = BaudRateOf(params);
    if (port_ != nullptr && device_ == Device(port)) {
        if (port_->baudRate() == baudRate || port_->setBaudRate(baudRate)) {
            baudRate_ = baudRate;
            return true;
        }
        error_ = tr("Cannot set the serial port %1 to %2 bit/s: %3")
                     .arg(device_)
                     .arg(baudRate)
                     .arg(port_->errorString());
        Close();
        return false;
    }
    Close();
    if (Device(port).isEmpty()) {
        error_ = tr("Serial port Com%1 has no device").arg(port + 1);
        return false;
    }
    device_ = Device(port);
    baudRate_ = baudRate;
    auto serial = Open(device_, baudRate_);
    if (serial == nullptr)
        return false;
    Opened(std::move(serial), device_);
    return true;
}

std::unique_ptr<QSerialPort> SerialLink::Open(const QString& path, int baudRate) {
    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(path);
    serial->setBaudRate(baudRate);
    serial->setDataBits(QSerialPort::Data8);
    serial->setParity(QSerialPort::NoParity);
    serial->setStopBits(QSerialPort::OneStop);
    serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!serial->open(QIODevice::ReadOnly)) {
        error_ = OpenFailure(path, *serial);
        return nullptr;
    }
    // Key presses sent while the port was not ours are not the user's wish now.
    serial->clear(QSerialPort::Input);
    return serial;
}

void SerialLink::Opened(std::unique_ptr<QSerialPort> serial, const QString& path) {
    connect(serial.get(), &QSerialPort::errorOccurred, this, &SerialLink::OnError);
    port_ = std::move(serial);
    openedPath_ = path;
    away_ = false;
    news_ = false;
    watchNotifier_.reset();
    watch_.reset();
    slowCheck_.reset();
    slowCheckReason_.clear();
    // What an adapter says of itself can be read only while it is there.
    if (path == device_)
        identity_ = IdentityOf(QFile::encodeName(path).toStdString(), folders_);
}

QString SerialLink::OpenFailure(const QString& device, const QSerialPort& serial) const {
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
    away_ = false;
    news_ = false;
    watchNotifier_.reset();
    watch_.reset();
    slowCheck_.reset();
    slowCheckReason_.clear();
    received_.clear();
    identity_.reset();
    if (port_ == nullptr)
        return;
    port_->disconnect(this);
    port_->close();
    port_.reset();
}

std::optional<std::uint8_t> SerialLink::ReadPort() {
    if (!received_.empty()) {
        const std::uint8_t byte = received_.front();
        received_.pop_front();
        return byte;
    }
    char byte = 0;
    if (port_ == nullptr || !port_->getChar(&byte))
        return std::nullopt;
    return static_cast<std::uint8_t>(byte);
}

RelayPort::Status SerialLink::State() const {
    if (port_ != nullptr)
        return Status::Open;
    return away_ ? Status::Away : Status::Closed;
}

void SerialLink::OnError(QSerialPort::SerialPortError error) {
    const bool fatal = error == QSerialPort::ReadError || error == QSerialPort::ResourceError ||
                       error == QSerialPort::UnknownError;
    if (!fatal || port_ == nullptr)
        return;
    // The device has gone (unplugged, the far end hung up): a vanished device keeps reporting
    // read errors without ever closing, so it is closed once, here. What it had received is the
    // user's all the same.
    port_->disconnect(this);
    const QByteArray rest = port_->readAll();
    received_.insert(received_.end(), rest.begin(), rest.end());
    port_->close();
    port_.release()->deleteLater(); // we may be inside one of its own signals
    away_ = true;
    news_ = false;
    WatchForReturn();
}

bool SerialLink::AwaitDevice(int port, int params) {
    const QString device = Device(port);
    if (device.isEmpty() || QFileInfo::exists(device))
        return false; // InitPort's message stands
    Close();
    error_.clear();
    device_ = device;
    baudRate_ = BaudRateOf(params);
    away_ = true;
    WatchForReturn();
    // It may have come between the failed open and the watch: look once.
    news_ = true;
    return true;
}

void SerialLink::WatchForReturn() {
    try {
        watch_ = std::make_unique<DeviceWatch>(QFile::encodeName(device_).toStdString(), folders_);
        watchNotifier_ =
            std::make_unique<QSocketNotifier>(watch_->Descriptor(), QSocketNotifier::Read);
        connect(watchNotifier_.get(), &QSocketNotifier::activated, this, &SerialLink::OnNews);
    } catch (const std::system_error& e) {
        CheckSlowly(e.code().value());
    }
}

void SerialLink::CheckSlowly(int error) {
    // Without a watch (the user's inotify instances or watches used up, by an IDE or a file
    // synchroniser, say) nothing would tell of the device's return.
    if (watchNotifier_ != nullptr) {
        // We may be inside the notifier's own signal.
        watchNotifier_->setEnabled(false);
        watchNotifier_.release()->deleteLater();
    }
    watch_.reset();
    switch (error) {
    case EMFILE:
        // The same error for the user's instances as for the program's open files.
        slowCheckReason_ =
            tr("no inotify instance is left (the user's are used up, or the program's open "
               "files)");
        break;
    case ENOSPC:
        slowCheckReason_ = tr("the user's inotify watches are used up");
        break;
    default:
        slowCheckReason_ = QString::fromLocal8Bit(std::strerror(error));
        break;
    }
    slowCheck_ = std::make_unique<QTimer>();
    slowCheck_->setInterval(SlowCheckMilliseconds);
    connect(slowCheck_.get(), &QTimer::timeout, this, [this] { news_ = true; });
    slowCheck_->start();
    news_ = true; // it may be back already
}

void SerialLink::OnNews() {
    if (watch_ == nullptr)
        return;
    try {
        if (watch_->TakeNews())
            news_ = true;
    } catch (const std::system_error& e) {
        CheckSlowly(e.code().value());
    }
}

bool SerialLink::Reopen() {
    if (!away_ || !news_)
        return false;
    news_ = false;
    // The path the port is set to, first: a by-id link, or the node itself, comes back with it.
    if (QFileInfo::exists(device_)) {
        if (auto serial = Open(device_, baudRate_)) {
            Opened(std::move(serial), device_);
            return true;
        }
    }
    // Else the adapter it was, under another name (ttyUSB0 back as ttyUSB1).
    if (!identity_)
        return false;
    for (const UsbPort& candidate : UsbPorts(folders_)) {
        if (!SameDevice(*identity_, candidate.identity))
            continue;
        const QString path = QFile::decodeName(candidate.node.c_str());
        if (auto serial = Open(path, baudRate_)) {
            Opened(std::move(serial), path);
            return true;
        }
    }
    return false;
}
