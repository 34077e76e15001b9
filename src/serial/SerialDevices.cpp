/*
 * Turns Qt's list of serial ports into paths to open, each with a text joined from whatever
 * details the port reports.
 */
#include "SerialDevices.h"

#include <QSerialPortInfo>
#include <QStringList>

QList<SerialDevice> SerialDevicesPresent() {
    QList<SerialDevice> devices;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        QStringList about;
        if (!port.description().isEmpty())
            about << port.description();
        // A maker the description already names is not repeated.
        if (!port.manufacturer().isEmpty() && !port.description().contains(port.manufacturer()))
            about << port.manufacturer();
        // Four hex digits, zero-padded: vendor 0x403 shows as 0403.
        if (port.hasVendorIdentifier() && port.hasProductIdentifier())
            about << QStringLiteral("USB %1:%2")
                         .arg(port.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                         .arg(port.productIdentifier(), 4, 16, QLatin1Char('0'));
        devices.append({port.systemLocation(), about.join(QStringLiteral(", "))});
    }
    return devices;
}
