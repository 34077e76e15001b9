// portal-standin: stands in, on a test's private session bus, for the RemoteDesktop portal
// (org.freedesktop.portal.RemoteDesktop) where Debian's real one cannot show what a test needs:
// restore tokens (interface version 2, which xdg-desktop-portal 1.16 lacks) and the desktop
// ending a session. It serves CreateSession, SelectDevices, Start, Session.Close and the
// keyboard's NotifyKeyboardKeycode and NotifyKeyboardKeysym, forwarded to mutter's own
// org.gnome.Mutter.RemoteDesktop. Where the real portal shows the consent question, this one
// counts the question and gives the answer the test chose; it hands out single-use restore
// tokens (persist_mode 2) that spare the question at the next start.
//
// As unkind as the real one: xdg-desktop-portal handles each call on a thread of its own, so
// key events under way together reach the desktop in any order. This one collects the key
// events that come within a millisecond and hands them on shuffled, each answered once handed
// on: a client that waits for each answer keeps its order, one that does not, loses it.
//
//   portal-standin
//
// The test steers it through org.tavlik.PortalStandIn at /org/tavlik/PortalStandIn:
// SetAnswer(u) (0 allow, 1 decline, 2 the desktop failed), SetVersion(u), ForgetConsent() (every
// token given out stops working), EndSessionsAfter(u) (the desktop ends each session after that
// many key events, 0 never), RefuseKeysAfter(u) (key events after that many are refused, 0 never),
// and Questions() -> u, the questions asked so far.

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

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

const QString MutterService = "org.gnome.Mutter.RemoteDesktop";
const QString PortalPath = "/org/freedesktop/portal/desktop";

} // namespace

struct Session {
    QString owner;      // the client's unique name
    QString mutterPath; // mutter's session, once started
    bool restored = false;
    uint persistMode = 0;
    uint events = 0;   // key events taken
    uint handedOn = 0; // and handed on to mutter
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
    uint refuseAfter = 0; // key events after which the portal refuses them; 0: never
    QSet<QString> tokens; // given out and not used yet

    uint Sessions() const { return uint(sessions_.size()); }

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
        sessions_[path] = Session{message.service(), {}, false, 0, 0, 0};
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
        message.setDelayedReply(true);
        if (s->mutterPath.isEmpty()) {
            bus_.send(message.createErrorReply(QDBusError::AccessDenied, "Session not started"));
            return;
        }
        if (refuseAfter != 0 && s->events >= refuseAfter) {
            // As the real frontend words it for a session without a keyboard.
            bus_.send(message.createErrorReply(
                QDBusError::Failed, "Session doesn't have access to a device of type: keyboard"));
            return;
        }
        ++s->events;
        underWay_.append({session.path(), s->mutterPath, message, method, value, pressed});
        if (underWay_.size() == 1)
            QTimer::singleShot(1, this, &RemoteDesktop::HandOn);
    }

    // The key events under way, in any order, each answered once handed on.
    void HandOn() {
        std::shuffle(underWay_.begin(), underWay_.end(), random_);
        for (const KeyEvent& event : std::as_const(underWay_)) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                MutterService, event.mutterPath, MutterService + ".Session", event.method);
            call << event.value << event.pressed;
            bus_.send(call);
            bus_.send(event.message.createReply());
            const auto it = sessions_.find(event.session);
            if (endAfter != 0 && it != sessions_.end() && ++it->handedOn == endAfter) {
                // As when the user stops the remote session from the desktop's own controls.
                End(event.session);
                bus_.send(QDBusMessage::createSignal(event.session,
                                                     "org.freedesktop.portal.Session", "Closed"));
            }
        }
        underWay_.clear();
    }

    struct KeyEvent {
        QString session;
        QString mutterPath;
        QDBusMessage message;
        const char* method;
        uint value;
        bool pressed;
    };
    QList<KeyEvent> underWay_;
    std::mt19937 random_{std::random_device{}()};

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
    void RefuseKeysAfter(uint events) { portal_.refuseAfter = events; }
    uint Questions() const { return portal_.questions; }
    uint Sessions() const { return portal_.Sessions(); }

private:
    RemoteDesktop& portal_;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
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
    return app.exec();
}

#include "portal-standin.moc"
