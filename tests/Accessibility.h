// The programs' windows as a screen reader sees them (AT-SPI, on the accessibility bus that the
// session bus hands out): the tests answer the desktop's dialogs and press Tavlik's buttons
// through it, by their names, as a user would.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// One node of the tree: an application, a window, a control.
struct Accessible {
    QString service;
    QString path;
};

// AT-SPI states (AtspiStateType) that the tests look at.
enum class AccessibleState { Sensitive = 24, Showing = 25, Visible = 30 };

class AccessibilityBus {
public:
    // Connects to the accessibility bus of the session bus, which starts it when need be.
    AccessibilityBus();
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool IsConnected() const;

    // The visible windows named title (any, when empty) of the applications whose name
    // contains application (in any case: Qt names the application after its program file).
    QList<Accessible> Windows(const QString& application, const QString& title);
    // Waits up to deadlineMs for such a window; the first one.
    std::optional<Accessible> WaitForWindow(const QString& application, const QString& title,
                                            int deadlineMs);

    // The first node below root (depth first) with one of the roles whose name passes the
    // test. Toolkits name roles their own way: GTK 4 "button" and "switch", Qt "push button".
    std::optional<Accessible> Find(const Accessible& root, const QStringList& roles,
                                   const std::function<bool(const QString&)>& name);

    QString Name(const Accessible& node);
    QString Role(const Accessible& node);
    bool Has(const Accessible& node, AccessibleState state);
    QList<Accessible> Children(const Accessible& node);
    // Does the node's action of that name ("click", "Press", "toggle") and waits for the
    // program's answer; false when it has no such action.
    bool Do(const Accessible& node, const QString& action);

    // Presses the button whose name ends with label in the window, once it can be pressed
    // (waits up to 5 s for that), and waits for the program's answer. Qt answers at once and
    // clicks a moment later (an animated click); a program whose events are not served does
    // not answer.
    bool Press(const Accessible& window, const QString& label);

private:
    std::optional<QDBusMessage> ActionCall(const Accessible& node, const QString& action);

    QDBusConnection bus_;
};

// The consent dialog of the desktop's RemoteDesktop portal while it is shown: GNOME's
// (xdg-desktop-portal-gnome) or KDE's (xdg-desktop-portal-kde).
QList<Accessible> ConsentDialogs(AccessibilityBus& a11y);

// Answers it as a user would: Share, which GNOME's dialog lets be pressed only once "Allow
// remote interaction" is switched on, or Cancel.
bool AnswerConsent(AccessibilityBus& a11y, const Accessible& dialog, bool share);
