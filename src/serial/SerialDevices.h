// The serial devices present on this machine, for the user to choose one for a port.
#pragma once

#include <QList>
#include <QString>

struct SerialDevice {
    QString location;    // what to open, such as /dev/ttyUSB0
    QString description; // for people: product, maker, USB vendor:product; may be empty
};

QList<SerialDevice> SerialDevicesPresent();
