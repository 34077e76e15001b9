// A pseudo-terminal pair standing in for a serial cable: the program opens the slave by its
// path, the test writes the calculator's bytes into the master.
#pragma once

#include <QByteArray>
#include <QString>

class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool IsOpen() const { return !path_.isEmpty(); }
    // The device the program opens.
    QString Path() const { return path_; }

    bool Write(const QByteArray& bytes) const;

    // A calculator sending at rate bit/s presses a key: its code arrives when the program reads
    // at that rate; at another, as on a real line, bytes that are no key codes arrive instead.
    bool PressAt(int rate, int code) const;

    // The cable is pulled: the program's end sees the line fail.
    void CloseMaster();

    // The line speed in bit/s that the program set on its end.
    int BitRate() const;

private:
    int master_ = -1;
    int slave_ = -1; // held open so the line lives as long as the test
    QString path_;
};
