// How the program shows errors: a message box with the error icon and one OK button, captioned
// with the application's title, the message followed by a full stop.
#pragma once

#include <QString>

// The application's title for an executable path: its file name, cut at the first full stop,
// with every character after the first in lower case.
QString ApplicationTitle(const QString& executablePath);

// Shows the message and returns when the user has closed the box; the program's other windows
// take no input meanwhile.
void ShowError(const QString& message);
