// Stands in for systemd-localed on a private system bus: org.freedesktop.locale1 with the
// keyboard layout a test session types with. mutter takes its keymap from there when it
// starts; the real service would report (and change) this machine's own.
//
//   locale1-standin LAYOUT
//
// Prints "ready" once it serves.

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

class Locale1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.locale1")
    Q_PROPERTY(QString X11Layout MEMBER layout)
    Q_PROPERTY(QString X11Model MEMBER model)
    Q_PROPERTY(QString X11Variant MEMBER empty)
    Q_PROPERTY(QString X11Options MEMBER empty)

public:
    QString layout;
    QString model = "pc105";
    QString empty;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: locale1-standin LAYOUT\n");
        return 2;
    }
    Locale1 locale1;
    locale1.layout = QString::fromLocal8Bit(argv[1]);
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.registerObject("/org/freedesktop/locale1", &locale1,
                               QDBusConnection::ExportAllProperties) ||
        !system.registerService("org.freedesktop.locale1")) {
        std::fprintf(stderr, "locale1-standin: cannot serve org.freedesktop.locale1\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "locale1-standin.moc"
