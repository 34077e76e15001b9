// Starting Tavlik when the user logs in, the Windows way: a value named Tavlik under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, the command line that Windows
// runs at login. Whether Tavlik starts at login is whatever the registry says, read anew each
// time it is asked.
#pragma once

#include <string>
#include <vector>

// The key and the value, as the messages name them.
std::wstring LoginStartValueName();

// The command line that runs program (a full path, quoted) with these arguments, each quoted
// where it needs it so that CommandLineToArgvW reads the same arguments back.
std::wstring LoginStartCommand(const std::wstring& program,
                               const std::vector<std::wstring>& arguments);

// Whether Windows starts Tavlik at login: the value is there, and not switched off in Task
// Manager's list of startup programs (which keeps that under Explorer\StartupApproved\Run).
bool LoginStartEnabled();

// Writes the command line as the value (switching it on in Task Manager's list again) or removes
// the value. Returns what went wrong, naming the value and the reason; empty when it went well.
std::wstring SetLoginStart(bool enabled, const std::wstring& command);
