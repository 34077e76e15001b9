// The environment of a program a test starts: its own, changed as the test says.
#pragma once

#include <QProcessEnvironment>
#include <QStringList>

// changes: VAR=value to set, VAR alone to remove.
inline void ApplyChanges(QProcessEnvironment& environment, const QStringList& changes) {
    for (const QString& entry : changes) {
        const qsizetype eq = entry.indexOf('=');
        if (eq < 0)
            environment.remove(entry);
        else
            environment.insert(entry.left(eq), entry.mid(eq + 1));
    }
}
