#include "PortFinder.h"

#include <QFile>
#include <QSerialPortInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <system_error>

namespace {

namespace fs = std::filesystem;

fs::path PathOf(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

QString NameOf(const fs::path& path) {
    return QFile::decodeName(path.c_str());
}

// The device node a name leads to, or empty when it is not there.
fs::path NodeOf(const fs::path& path) {
    std::error_code error;
    fs::path node = fs::canonical(path, error);
    return error ? fs::path() : node;
}

// Bytes left from a key press read at the rate before: they are the same press, not a new one.
constexpr int RateSettleMs = 250;

} // namespace

QStringList FinderCandidates(const std::array<QString, PortCount>& portDevices,
                             const DeviceFolders& folders, bool withSystemPorts) {
    // The link that follows each adapter; in name order, so the choice stays the same.
    std::map<fs::path, fs::path> links;
    std::vector<fs::path> linkPaths;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folders.devices / "serial" / "by-id", error))
        linkPaths.push_back(entry.path());
    std::ranges::sort(linkPaths);
    for (const fs::path& link : linkPaths)
        if (const fs::path node = NodeOf(link); !node.empty())
            links.emplace(node, link);

    std::vector<fs::path> names;
    for (const QString& device : portDevices)
        if (!device.isEmpty())
            names.push_back(PathOf(device));
    names.insert(names.end(), linkPaths.begin(), linkPaths.end());
    if (withSystemPorts)
        for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
            names.push_back(PathOf(port.systemLocation()));

    QStringList candidates;
    std::vector<fs::path> nodes;
    for (const fs::path& name : names) {
        const fs::path node = NodeOf(name);
        if (node.empty() || std::ranges::find(nodes, node) != nodes.end())
            continue;
        nodes.push_back(node);
        const auto link = links.find(node);
        candidates << NameOf(link == links.end() ? name : link->second);
    }
    return candidates;
}

PortFinder::PortFinder(const QStringList& candidates, int firstRate, QObject* parent)
    : QObject(parent) {
    for (const QString& name : candidates) {
        auto serial = std::make_unique<QSerialPort>();
        serial->setPortName(name);
        serial->setBaudRate(firstRate);
        serial->setDataBits(QSerialPort::Data8);
        serial->setParity(QSerialPort::NoParity);
        serial->setStopBits(QSerialPort::OneStop);
        serial->setFlowControl(QSerialPort::NoFlowControl);
        if (!serial->open(QIODevice::ReadOnly)) {
            if (serial->error() == QSerialPort::PermissionError) {
                // Qt reports a port locked or held by another program as a permission error;
                // only a device the user may not read is one.
                const QByteArray path = QFile::encodeName(name);
                if (faccessat(AT_FDCWD, path.constData(), R_OK, AT_EACCESS) == 0 || errno != EACCES)
                    problems_ << tr("%1 is in use by another program").arg(name);
                else
                    problems_ << tr("%1 cannot be read: your user must be in the dialout group "
                                    "(sudo adduser $USER dialout, then log in again)")
                                     .arg(name);
            }
            // Other failures are ports that are not there: a ttyS without its UART, say.
            continue;
        }
        // What came before the search is no answer to it.
        serial->clear(QSerialPort::Input);
        auto port = std::make_unique<Port>();
        port->name = name;
        port->serial = std::move(serial);
        listening_ << name;
        ports_.push_back(std::move(port));
    }
    finder_.emplace(static_cast<int>(ports_.size()), firstRate);
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        Port& port = *ports_[i];
        const int index = static_cast<int>(i);
        connect(port.serial.get(), &QSerialPort::readyRead, this,
                [this, &port, index] { OnReadyRead(port, index); });
        // A port that fails (its adapter pulled) is heard no more; the others go on.
        connect(port.serial.get(), &QSerialPort::errorOccurred, this,
                [&port](QSerialPort::SerialPortError error) {
                    if (error == QSerialPort::ResourceError)
                        port.serial->close();
                });
    }
}

PortFinder::~PortFinder() {
    CloseAll();
}

void PortFinder::CloseAll() {
    for (const auto& port : ports_) {
        port->serial->disconnect(this);
        port->serial->close();
    }
}

void PortFinder::OnReadyRead(Port& port, int index) {
    const QByteArray bytes = port.serial->readAll();
    if (found_)
        return;
    if (port.sinceRateChange.isValid() && port.sinceRateChange.elapsed() < RateSettleMs)
        return;
    const auto outcome =
        finder_->Received(index, std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                           static_cast<std::size_t>(bytes.size())));
    using Kind = CalculatorFinder::Outcome::Kind;
    switch (outcome.kind) {
    case Kind::Nothing:
        return;
    case Kind::Found:
        found_ = true;
        CloseAll();
        emit Found(port.name, outcome.rate);
        return;
    case Kind::WrongRate:
        port.serial->setBaudRate(outcome.nextRate);
        port.serial->clear(QSerialPort::Input);
        port.sinceRateChange.start();
        emit WrongRate(QString::fromStdString(
            WrongRateMessage(port.name.toStdString(), outcome.rate, outcome.nextRate)));
        return;
    }
}
