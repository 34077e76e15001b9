/*
 * Reads and operates other programs' windows through blocking D-Bus calls on the accessibility
 * bus. The search starts at the registry's root, whose children are the applications; Windows()
 * filters these and their windows, Find() descends from a window to a control, and Press() and
 * Do() act on it. The consent functions at the end combine these steps. Nothing is cached, so the
 * polling loops see a program's present state. A failed or timed-out query gives an empty value or
 * false, just like a node without children, name or state.
 */
#include "Accessibility.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>

Q_DECLARE_METATYPE(Accessible)

// Found by argument-dependent lookup: in the namespace of Accessible.
QDBusArgument& operator<<(QDBusArgument& argument, const Accessible& node) {
    argument.beginStructure();
    // On the bus a node is a structure of a string and an object path, (so), so the path can't be
    // written as a plain string.
    argument << node.service << QDBusObjectPath(node.path);
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Accessible& node) {
    // Reads the members in the order in which they are written above; the path passes through a
    // temporary because Accessible keeps it as a plain string.
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> node.service >> path;
    argument.endStructure();
    node.path = path.path();
    return argument;
}

namespace {

const QString AccessibleInterface = "org.a11y.atspi.Accessible";
const QString Registry = "org.a11y.atspi.Registry";
const QString RootPath = "/org/a11y/atspi/accessible/root";
// An application that hangs must not hold the test up for the bus's default 25 s.
constexpr int CallTimeoutMs = 3000;

// Gives an empty address when the call fails. The constructor reports no error of its own, so ask
// IsConnected() before the first query.
QString AccessibilityBusAddress() {
    QDBusMessage call = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                       "org.a11y.Bus", "GetAddress");
    // Allows 10 s instead of CallTimeoutMs, because the accessibility bus may first have to be
    // started.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                      : QString();
}

} // namespace

// Qt keeps connections by name for the whole process, and connecting again under a known name
// returns the existing one. Two objects alive at once would therefore share this connection, so
// keep to one at a time.
AccessibilityBus::AccessibilityBus()
    : bus_(QDBusConnection::connectToBus(AccessibilityBusAddress(), "tavlik-test-a11y")) {
    qDBusRegisterMetaType<Accessible>();
    qDBusRegisterMetaType<QList<Accessible>>();
    qDBusRegisterMetaType<QList<uint>>();
}

AccessibilityBus::~AccessibilityBus() {
    // Removes the name from Qt's list; the connection itself closes when the last reference goes,
    // here bus_, destroyed just after.
    QDBusConnection::disconnectFromBus(bus_.name());
}

bool AccessibilityBus::IsConnected() const {
    return bus_.isConnected();
}

QList<Accessible> AccessibilityBus::Children(const Accessible& node) {
    const QDBusMessage reply = bus_.call(
        QDBusMessage::createMethodCall(node.service, node.path, AccessibleInterface, "GetChildren"),
        QDBus::Block, CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // The reply is an array of (so) structures; the cast runs the operator>> above for each
    // element.
    return qdbus_cast<QList<Accessible>>(reply.arguments().at(0));
}

// The name is a D-Bus property, not a method, so it is fetched through the standard Properties
// interface.
QString AccessibilityBus::Name(const Accessible& node) {
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path,
                                                       "org.freedesktop.DBus.Properties", "Get");
    call << AccessibleInterface << QString("Name");
    const QDBusMessage reply = bus_.call(call, QDBus::Block, CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps the value in a D-Bus variant, which has to be unwrapped before the string can be
    // read.
    return reply.arguments().at(0).value<QDBusVariant>().variant().toString();
}

QString AccessibilityBus::Role(const Accessible& node) {
    const QDBusMessage reply = bus_.call(
        QDBusMessage::createMethodCall(node.service, node.path, AccessibleInterface, "GetRoleName"),
        QDBus::Block, CallTimeoutMs);
    // value(0) of an empty argument list is an invalid QVariant, which turns into an empty string,
    // so no separate check is needed.
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                      : QString();
}

bool AccessibilityBus::Has(const Accessible& node, AccessibleState state) {
    const QDBusMessage reply = bus_.call(
        QDBusMessage::createMethodCall(node.service, node.path, AccessibleInterface, "GetState"),
        QDBus::Block, CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // A bit set of states, 32 to a word.
    const QList<uint> words = qdbus_cast<QList<uint>>(reply.arguments().at(0));
    // Visible, 30, is bit 30 of word 0; a state 35 would be bit 3 of word 1. A state beyond the
    // words received counts as not set.
    const int bit = static_cast<int>(state);
    return bit / 32 < words.size() && (words[bit / 32] & (1u << (bit % 32))) != 0;
}

// DoAction takes an index, not a name, so the program's list is searched first. The call is only
// built here; Do() sends it. The index holds only for the list just read, which is why it is
// looked up for each use.
std::optional<QDBusMessage> AccessibilityBus::ActionCall(const Accessible& node,
                                                         const QString& action) {
    const QDBusMessage actions =
        bus_.call(QDBusMessage::createMethodCall(node.service, node.path, "org.a11y.atspi.Action",
                                                 "GetActions"),
                  QDBus::Block, CallTimeoutMs);
    if (actions.type() != QDBusMessage::ReplyMessage || actions.arguments().isEmpty())
        return std::nullopt;
    // a(sss): name, description, key binding.
    const QDBusArgument list = actions.arguments().at(0).value<QDBusArgument>();
    // Stays -1 until a name matches, and the first match wins: with "press" and "Click" listed,
    // "click" gives 1.
    int index = -1;
    list.beginArray();
    for (int i = 0; !list.atEnd(); ++i) {
        QString name, description, binding;
        list.beginStructure();
        list >> name >> description >> binding;
        list.endStructure();
        if (index < 0 && name.compare(action, Qt::CaseInsensitive) == 0)
            index = i;
    }
    list.endArray();
    if (index < 0)
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path,
                                                       "org.a11y.atspi.Action", "DoAction");
    call << index;
    return call;
}

// True only when the program itself answers true. A timeout gives false too, though the program
// may still carry out the call later.
bool AccessibilityBus::Do(const Accessible& node, const QString& action) {
    const auto call = ActionCall(node, action);
    if (!call)
        return false;
    const QDBusMessage reply = bus_.call(*call, QDBus::Block, CallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

QList<Accessible> AccessibilityBus::Windows(const QString& application, const QString& title) {
    QList<Accessible> found;
    for (const Accessible& app : Children({Registry, RootPath})) {
        // Testing the application's name first spares the calls for the windows of all the others.
        // The title below must match exactly, case included, and the state is asked only when it
        // does.
        if (!Name(app).contains(application, Qt::CaseInsensitive))
            continue;
        for (const Accessible& window : Children(app))
            if ((title.isEmpty() || Name(window) == title) && Has(window, AccessibleState::Visible))
                found.append(window);
    }
    return found;
}

std::optional<Accessible> AccessibilityBus::WaitForWindow(const QString& application,
                                                          const QString& title, int deadlineMs) {
    // The deadline is looked at after a search, so even a deadline of 0 searches once, and a
    // window that appeared during the last sleep is still found.
    const QDeadlineTimer deadline(deadlineMs);
    for (;;) {
        const QList<Accessible> windows = Windows(application, title);
        if (!windows.isEmpty())
            return windows.first();
        if (deadline.hasExpired())
            return std::nullopt;
        QThread::msleep(50);
    }
}

// Tests a child before anything below it, and never root itself. Each node visited costs blocking
// calls, so the name is asked only when the role fits.
std::optional<Accessible> AccessibilityBus::Find(const Accessible& root, const QStringList& roles,
                                                 const std::function<bool(const QString&)>& name) {
    for (const Accessible& child : Children(root)) {
        if (roles.contains(Role(child)) && name(Name(child)))
            return child;
        if (auto below = Find(child, roles, name))
            return below;
    }
    return std::nullopt;
}

bool AccessibilityBus::Press(const Accessible& window, const QString& label) {
    // GTK names a button by its mnemonic and its label: "_Share Share".
    const auto button = Find(window, {"push button", "button"},
                             [&](const QString& name) { return name.endsWith(label); });
    if (!button)
        return false;
    // A button stays insensitive until the dialog lets it be pressed.
    const QDeadlineTimer deadline(5000);
    // Has() is also false when the call fails, so a window that closes meanwhile ends this loop
    // through the deadline.
    while (!Has(*button, AccessibleState::Sensitive)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    // GTK calls the action "click", Qt "Press".
    return Do(*button, "click") || Do(*button, "Press");
}

// Both are asked whatever the desktop is; a portal without a window adds nothing. The titles are
// compared exactly, so dialogs in another language are not found.
QList<Accessible> ConsentDialogs(AccessibilityBus& a11y) {
    return a11y.Windows("xdg-desktop-portal-gnome", "Remote desktop") +
           a11y.Windows("xdg-desktop-portal-kde", "Remote control requested");
}

bool AnswerConsent(AccessibilityBus& a11y, const Accessible& dialog, bool share) {
    if (!share)
        return a11y.Press(dialog, "Cancel");
    // A dialog without this switch is no error: the answer then goes straight to Share.
    const auto allow = a11y.Find(dialog, {"switch", "check box"}, [](const QString& name) {
        return name == "Allow remote interaction";
    });
    // The action flips the switch, so this counts on finding it off.
    if (allow && !a11y.Do(*allow, "toggle"))
        return false;
    // Press() waits for the button to become sensitive, which covers the moment the dialog needs
    // after the switch.
    return a11y.Press(dialog, "Share");
}
