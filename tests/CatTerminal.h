// An xterm whose terminal is in raw mode, running cat into a file, with the input focus: every
// byte the xterm produces from the keys it receives lands in the file, control characters
// included (Return arrives as \r, Ctrl+C as 0x03).
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

class CatTerminal {
public:
    CatTerminal() = default;
    ~CatTerminal();
    CatTerminal(const CatTerminal&) = delete;
    CatTerminal& operator=(const CatTerminal&) = delete;

    // Starts the xterm and gives it the focus; false when either fails.
    bool Start();
    // Gives the xterm the input focus again.
    bool Focus();

    // Waits until at least `size` bytes arrived after `offset`, or a generous deadline passed.
    QByteArray ReadFrom(qint64 offset, qint64 size) const;
    qint64 Size() const;

private:
    QTemporaryDir dir_;
    QProcess xterm_;
    QString output_;
    QString title_;
};

// A terminal on GNOME or KDE running cat into a file in raw mode, as CatTerminal: foot, or Konsole
// on KDE (foot dies on KWin's virtual output, which has no size). The compositor gives the newest
// window the keyboard focus.
class DesktopCatTerminal {
public:
    // deadlineMs: how long to wait for the terminal and for what it types.
    explicit DesktopCatTerminal(int deadlineMs) : deadlineMs_(deadlineMs) {}
    ~DesktopCatTerminal();
    DesktopCatTerminal(const DesktopCatTerminal&) = delete;
    DesktopCatTerminal& operator=(const DesktopCatTerminal&) = delete;

    // desktop: "kde" for Konsole, anything else for foot.
    bool Start(const QString& desktop);
    // The window takes keys a moment after its shell runs: a probe typed by type() until one
    // arrives whole says it does. One not in after seconds was lost before the window had the
    // focus, and no late one can follow the next. probe: the bytes one probe types.
    bool Receives(const std::function<void()>& type, int probe = 1) const;

    qint64 Size() const;
    QByteArray ReadFrom(qint64 offset, qint64 size) const {
        return ReadFrom(offset, size, deadlineMs_);
    }
    QByteArray ReadFrom(qint64 offset, qint64 size, int deadlineMs) const;

private:
    const int deadlineMs_;
    QTemporaryDir dir_;
    QProcess terminal_;
    QString output_;
};

// Control and non-ASCII bytes as \xNN, so that a difference shows.
QString Readable(const QByteArray& bytes);

// The characters of text that are among those of wanted, in order: what one of several
// programs typing at once typed.
QByteArray OnlyThose(const QByteArray& text, const QByteArray& wanted);

// Key strings given as Latin-1 bytes, as arguments: a program started with them gets them in the
// locale's encoding.
QStringList Latin1Arguments(const QByteArrayList& args);

// The bytes of a file from offset on, once there are at least size of them or deadlineMs (by
// default the same generous deadline) passed: a terminal writes what it receives a little
// later.
QByteArray ReadFileFrom(const QString& path, qint64 offset, qint64 size, int deadlineMs = 15000);

// Waits for a file to appear, up to the same deadline.
bool WaitForFile(const QString& path);
