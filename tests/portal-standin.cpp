// portal-standin: stands in, on a test's private buses, for the services of a GNOME session that
// a headless mutter lacks. On the system bus, systemd-localed (org.freedesktop.locale1), whose
// X11Layout gives mutter its keymap. On the session bus, the RemoteDesktop portal
// (org.freedesktop.portal.RemoteDesktop): CreateSession, SelectDevices, Start, Session.Close
// and the keyboard's NotifyKeyboardKeycode and NotifyKeyboardKeysym, forwarded to mutter's own
// org.gnome.Mutter.RemoteDesktop. Where the real portal shows the consent question, this one
// counts the question and gives the answer the test chose; it hands out single-use restore
// tokens (persist_mode 2) that spare the question at the next start.
//
//   portal-standin LAYOUT
//
// The test steers it through org.tavlik.PortalStandIn at /org/tavlik/PortalStandIn:
// SetAnswer(u) (0 allow, 1 decline), SetVersion(u), ForgetConsent() (every token given out
// stops working), EndSessionsAfter(u) (the desktop ends each session after that many key
// events, 0 never), and Questions() -> u, the questions asked so far. mutter reads the layout
// once, when it starts.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QMap>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <cstdio>

namespace {

const QString MutterService = "org.gnome.Mutter.RemoteDesktop";
const QString PortalPath = "/org/freedesktop/portal/desktop";

} // namespace

// systemd-localed's keyboard settings.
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

struct Session {
    QString owner;      // the client's unique name
    QString mutterPath; // mutter's session, once started
    bool restored = false;
    uint persistMode = 0;
    uint events = 0; // key events forwarded
};

class RemoteDesktop : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint AvailableDeviceTypes READ AvailableDeviceTypes)
    Q_PROPERTY(uint version MEMBER version)

public:
    explicit RemoteDesktop(QDBusConnection bus) : bus_(bus), watcher_(this) {
        watcher_.setConnection(bus_);
        watcher_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
                [this](const QString& owner) {
                    // The real portal ends a client's sessions when it leaves the bus.
                    for (const QString& path : sessions_.keys())
                        if (sessions_[path].owner == owner)
                            End(path);
                });
    }

    uint AvailableDeviceTypes() const { return 1 | 2; } // keyboard, pointer
    uint version = 2;
    uint answer = 0;
    uint questions = 0;
    uint endAfter = 0;    // key events after which the desktop ends a session; 0: never
    QSet<QString> tokens; // given out and not used yet

    void End(const QString& path) {
        const Session session = sessions_.take(path);
        if (!session.mutterPath.isEmpty())
            bus_.send(QDBusMessage::createMethodCall(MutterService, session.mutterPath,
                                                     MutterService + ".Session", "Stop"));
    }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options, const QDBusMessage& message) {
        const QString path = PortalPath + "/session/" + Sender(message) + "/" +
                             options.value("session_handle_token").toString();
        sessions_[path] = Session{message.service(), {}, false, 0, 0};
        watcher_.addWatchedService(message.service());
        return Respond(message, options, 0, {{"session_handle", path}});
    }

    QDBusObjectPath SelectDevices(const QDBusObjectPath& session, const QVariantMap& options,
                                  const QDBusMessage& message) {
        Session* s = Find(session, message);
        if (s == nullptr)
            return {};
        if (version >= 2) {
            s->persistMode = options.value("persist_mode").toUInt();
            // Each token serves once.
            s->restored = tokens.remove(options.value("restore_token").toString());
        }
        return Respond(message, options, 0, {});
    }

    QDBusObjectPath Start(const QDBusObjectPath& session, const QString&,
                          const QVariantMap& options, const QDBusMessage& message) {
        Session* s = Find(session, message);
        if (s == nullptr)
            return {};
        if (!s->restored) {
            ++questions;
            if (answer != 0) {
                End(session.path());
                return Respond(message, options, answer, {});
            }
        }
        QDBusInterface mutter(MutterService, "/org/gnome/Mutter/RemoteDesktop", MutterService,
                              bus_);
        const QDBusReply<QDBusObjectPath> created = mutter.call("CreateSession");
        if (!created.isValid()) {
            std::fprintf(stderr, "portal-standin: mutter: %s\n",
                         qPrintable(created.error().message()));
            return Respond(message, options, 2, {});
        }
        s->mutterPath = created.value().path();
        const QDBusMessage started = bus_.call(QDBusMessage::createMethodCall(
            MutterService, s->mutterPath, MutterService + ".Session", "Start"));
        if (started.type() == QDBusMessage::ErrorMessage)
            return Respond(message, options, 2, {});
        QVariantMap results{{"devices", 1u}};
        if (version >= 2 && s->persistMode == 2) {
            const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
            tokens.insert(token);
            results["restore_token"] = token;
        }
        return Respond(message, options, 0, results);
    }

    void NotifyKeyboardKeycode(const QDBusObjectPath& session, const QVariantMap&, int keycode,
                               uint state, const QDBusMessage& message) {
        Forward(session, message, "NotifyKeyboardKeycode", uint(keycode), state != 0);
    }

    void NotifyKeyboardKeysym(const QDBusObjectPath& session, const QVariantMap&, int keysym,
                              uint state, const QDBusMessage& message) {
        Forward(session, message, "NotifyKeyboardKeysym", uint(keysym), state != 0);
    }

private:
    static QString Sender(const QDBusMessage& message) {
        return message.service().mid(1).replace('.', '_');
    }

    Session* Find(const QDBusObjectPath& session, const QDBusMessage& message) {
        auto it = sessions_.find(session.path());
        if (it == sessions_.end() || it->owner != message.service()) {
            message.setDelayedReply(true);
            bus_.send(message.createErrorReply(QDBusError::AccessDenied, "Invalid session"));
            return nullptr;
        }
        return &*it;
    }

    // The request's handle now, its Response signal once the reply has gone out.
    QDBusObjectPath Respond(const QDBusMessage& message, const QVariantMap& options, uint response,
                            const QVariantMap& results) {
        const QString handle = PortalPath + "/request/" + Sender(message) + "/" +
                               options.value("handle_token").toString();
        QTimer::singleShot(0, this, [this, handle, response, results] {
            QDBusMessage signal =
                QDBusMessage::createSignal(handle, "org.freedesktop.portal.Request", "Response");
            signal << response << results;
            bus_.send(signal);
        });
        return QDBusObjectPath(handle);
    }

    void Forward(const QDBusObjectPath& session, const QDBusMessage& message, const char* method,
                 uint value, bool pressed) {
        Session* s = Find(session, message);
        if (s == nullptr)
            return;
        if (s->mutterPath.isEmpty()) {
            message.setDelayedReply(true);
            bus_.send(message.createErrorReply(QDBusError::AccessDenied, "Session not started"));
            return;
        }
        // In order, without waiting: as the real portal hands events on to its backend.
        QDBusMessage call = QDBusMessage::createMethodCall(MutterService, s->mutterPath,
                                                           MutterService + ".Session", method);
        call << value << pressed;
        bus_.send(call);
        if (endAfter != 0 && ++s->events == endAfter) {
            // As when the user stops the remote session from the desktop's own controls.
            End(session.path());
            bus_.send(QDBusMessage::createSignal(session.path(), "org.freedesktop.portal.Session",
                                                 "Closed"));
        }
    }

    QDBusConnection bus_;
    QDBusServiceWatcher watcher_;
    QMap<QString, Session> sessions_;
};

// org.freedesktop.portal.Session.Close on every session's path.
class SessionObjects : public QDBusVirtualObject {
public:
    explicit SessionObjects(RemoteDesktop& portal) : portal_(portal) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.freedesktop.portal.Session" || message.member() != "Close")
            return false;
        portal_.End(message.path());
        connection.send(message.createReply());
        return true;
    }

private:
    RemoteDesktop& portal_;
};

class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tavlik.PortalStandIn")

public:
    explicit Control(RemoteDesktop& portal) : portal_(portal) {}

public slots:
    void SetAnswer(uint answer) { portal_.answer = answer; }
    void SetVersion(uint version) { portal_.version = version; }
    void ForgetConsent() { portal_.tokens.clear(); }
    void EndSessionsAfter(uint events) { portal_.endAfter = events; }
    uint Questions() const { return portal_.questions; }

private:
    RemoteDesktop& portal_;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: portal-standin LAYOUT\n");
        return 2;
    }
    Locale1 locale1;
    locale1.layout = QString::fromLocal8Bit(argv[1]);
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.registerObject("/org/freedesktop/locale1", &locale1,
                               QDBusConnection::ExportAllProperties) ||
        !system.registerService("org.freedesktop.locale1")) {
        std::fprintf(stderr, "portal-standin: cannot serve org.freedesktop.locale1\n");
        return 1;
    }

    QDBusConnection session = QDBusConnection::sessionBus();
    RemoteDesktop portal(session);
    SessionObjects sessions(portal);
    Control control(portal);
    if (!session.registerObject(PortalPath, &portal,
                                QDBusConnection::ExportAllSlots |
                                    QDBusConnection::ExportAllProperties) ||
        !session.registerVirtualObject(PortalPath + "/session", &sessions,
                                       QDBusConnection::SubPath) ||
        !session.registerObject("/org/tavlik/PortalStandIn", &control,
                                QDBusConnection::ExportAllSlots) ||
        !session.registerService("org.freedesktop.portal.Desktop")) {
        std::fprintf(stderr, "portal-standin: cannot serve the portal\n");
        return 1;
    }
    // Whoever starts mutter waits for these lines: locale1 first, then mutter's own service.
    std::printf("ready\n");
    std::fflush(stdout);
    QDBusServiceWatcher mutter(MutterService, session, QDBusServiceWatcher::WatchForRegistration);
    const auto announce = [] {
        std::printf("mutter\n");
        std::fflush(stdout);
    };
    QObject::connect(&mutter, &QDBusServiceWatcher::serviceRegistered, announce);
    if (session.interface()->isServiceRegistered(MutterService))
        announce();
    return app.exec();
}

#include "portal-standin.moc"
