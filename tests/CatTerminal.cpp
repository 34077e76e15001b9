/*
 * Each class runs a terminal emulator whose shell switches the line to raw mode and then becomes
 * cat, writing to a file in a temporary folder. Start waits for the "ready" file, which the shell
 * creates between those two steps, so nothing typed earlier is expected in the output. A test
 * takes Size, types, and hands that size to ReadFrom as the offset; ReadFileFrom then polls the
 * file until enough bytes are there or time is up.
 */
#include "CatTerminal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

namespace {
// WaitForFile and Focus share this limit. The default of ReadFileFrom is a separate literal in the
// header, so the two must be changed together.
constexpr int DeadlineMs = 15000;
}

QStringList Latin1Arguments(const QByteArrayList& args) {
    QStringList arguments;
    for (const QByteArray& arg : args)
        arguments << QString::fromLatin1(arg);
    return arguments;
}

QString Readable(const QByteArray& bytes) {
    QString text;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // The backslash is escaped too, so that four typed characters \x0d show as \x5cx0d and not
        // as a carriage return does.
        if (c >= 0x20 && c < 0x7F && c != '\\')
            text += QChar(c);
        else
            text += QString("\\x%1").arg(c, 2, 16, QChar('0'));
    }
    return text;
}

QByteArray OnlyThose(const QByteArray& text, const QByteArray& wanted) {
    QByteArray kept;
    for (const char c : text)
        if (wanted.contains(c))
            kept += c;
    return kept;
}

bool WaitForFile(const QString& path) {
    const QDeadlineTimer deadline(DeadlineMs);
    while (!QFile::exists(path)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool CatTerminal::Start() {
    if (!dir_.isValid())
        return false;
    output_ = dir_.filePath("typed");
    const QString ready = dir_.filePath("ready");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8"); // non-ASCII characters arrive as UTF-8
    xterm_.setProcessEnvironment(env);
    // Focus searches for this title, so it is set before the start; the process id tells apart
    // test programs running at the same time.
    title_ = "tavlik-typing-" + QString::number(QCoreApplication::applicationPid());
    xterm_.start("xterm",
                 {"-title", title_, "-e", "sh", "-c",
                  "stty raw -echo && : > \"$1\" && exec cat > \"$2\"", "sh", ready, output_});
    // The order matters: Focus needs a window to find, and typing may begin as soon as it has
    // succeeded.
    return xterm_.waitForStarted() && WaitForFile(ready) && Focus();
}

DesktopCatTerminal::~DesktopCatTerminal() {
    terminal_.kill();
    terminal_.waitForFinished();
}

bool DesktopCatTerminal::Start(const QString& desktop) {
    output_ = dir_.filePath("typed");
    const QString ready = dir_.filePath("ready");
    const QStringList shell = {"sh", "-c",  "stty raw -echo && : > \"$1\" && exec cat > \"$2\"",
                               "sh", ready, output_};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    terminal_.setProcessEnvironment(env);
    // With --separate konsole stays in the process started here, which the destructor kills. -e
    // comes last because what follows it is the command.
    if (desktop == "kde")
        terminal_.start("konsole",
                        QStringList{"--separate", "--hide-menubar", "--hide-tabbar", "-e"} + shell);
    else
        terminal_.start("foot", shell);
    if (!terminal_.waitForStarted())
        return false;
    const QDeadlineTimer deadline(deadlineMs_);
    while (!QFile::exists(ready)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool DesktopCatTerminal::Receives(const std::function<void()>& type, int probe) const {
    const QDeadlineTimer deadline(deadlineMs_);
    while (!deadline.hasExpired()) {
        // Measured anew for each probe, so that bytes of an incomplete one do not count towards
        // the next. The deadline is checked between probes only: the last one may overrun it by
        // two reads of 3 s.
        const qint64 offset = Size();
        type();
        if (ReadFrom(offset, 1, 3000).isEmpty())
            continue;
        const QByteArray arrived = ReadFrom(offset, probe, 3000);
        if (arrived.size() >= probe)
            return true;
        // Part of a probe only: the focus came between its keys, and the first went to the
        // window that had it before. The next probe lands whole.
        qInfo("%lld of a probe's %d bytes arrived (%s); typing another", qint64(arrived.size()),
              probe, qPrintable(Readable(arrived)));
    }
    return false;
}

qint64 DesktopCatTerminal::Size() const {
    return QFileInfo(output_).size();
}

QByteArray DesktopCatTerminal::ReadFrom(qint64 offset, qint64 size, int deadlineMs) const {
    return ReadFileFrom(output_, offset, size, deadlineMs);
}

bool CatTerminal::Focus() {
    // With no window manager nothing gives a window the focus.
    QProcess xdotool;
    // The anchors make the title match whole, --sync waits for the window and then for its focus,
    // and %1 is the first window found.
    xdotool.start("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^" + title_ + "$",
                              "windowfocus", "--sync", "%1"});
    return xdotool.waitForFinished(DeadlineMs) && xdotool.exitCode() == 0;
}

CatTerminal::~CatTerminal() {
    xterm_.kill();
    xterm_.waitForFinished();
}

QByteArray CatTerminal::ReadFrom(qint64 offset, qint64 size) const {
    return ReadFileFrom(output_, offset, size);
}

// Reads at least once, even with a deadline of 0. The result may be longer than size, or shorter
// (even empty) when time runs out, so callers check its length.
QByteArray ReadFileFrom(const QString& path, qint64 offset, qint64 size, int deadlineMs) {
    const QDeadlineTimer deadline(deadlineMs);
    QByteArray bytes;
    do {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            file.seek(offset);
            bytes = file.readAll();
        }
        if (bytes.size() >= size)
            break;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return bytes;
}

// 0 while the file does not exist, as can be the case just after Start: the shell creates "ready"
// before it opens the output.
qint64 CatTerminal::Size() const {
    return QFileInfo(output_).size();
}
