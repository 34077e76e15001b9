// Listening for the calculator on every candidate port at once: each is opened for reading, and
// the first on which a key press arrives is the calculator's. No polling: each port reports its
// bytes as they come, from the event loop, which stays free for the windows meanwhile.
#pragma once

#include "CalculatorFinder.h"
#include "DeviceWatch.h"
#include "Relay.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <vector>

// The ports to listen to: the four ports' devices, then every serial port present, under the
// name that follows an adapter (its /dev/serial/by-id link) where it has one; each port once,
// in that order, and only those whose device is there.
QStringList FinderCandidates(const std::array<QString, PortCount>& portDevices,
                             const DeviceFolders& folders, bool withSystemPorts = true);

class PortFinder : public QObject {
    Q_OBJECT

public:
    // Opens the candidates for reading at firstRate (one of CalculatorRates). Those that cannot
    // be opened are left out: Listening() names the others, Problems() says why a port that is
    // there could not be had (another program's, or not the user's to read).
    PortFinder(const QStringList& candidates, int firstRate, QObject* parent = nullptr);
    ~PortFinder() override;

    const QStringList& Listening() const { return listening_; }
    const QStringList& Problems() const { return problems_; }

signals:
    // A key press arrived: the ports are closed again, and nothing more is reported.
    void Found(const QString& device, int rate);
    // Bytes that are no key codes: the port now listens at the next rate.
    void WrongRate(const QString& message);

private:
    struct Port {
        QString name;
        std::unique_ptr<QSerialPort> serial;
        QElapsedTimer sinceRateChange;
    };
    void OnReadyRead(Port& port, int index);
    void CloseAll();

    std::vector<std::unique_ptr<Port>> ports_;
    QStringList listening_;
    QStringList problems_;
    std::optional<CalculatorFinder> finder_;
    bool found_ = false;
};
