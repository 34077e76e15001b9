// Control identifiers of the four windows. They stand in for the controls' names (Start, SPort,
// B11, ...): the windows' handlers and the tests that read the windows back find controls by them.
// None but Find's Cancel is IDOK or IDCANCEL, so that Enter and Escape press no button that lacks
// the focus.
#pragma once

namespace ControlId {

// Main window.
inline constexpr int Shape1 = 100;
inline constexpr int Start = 101;
inline constexpr int Stop = 102;
inline constexpr int Communications = 103;
inline constexpr int Keys = 104;
inline constexpr int About = 105;
inline constexpr int Quit = 106;

// Communications: the radio groups, and their items from first + 0 to first + 3.
inline constexpr int SPort = 200;
inline constexpr int SPortItem = 201;
inline constexpr int BPS = 210;
inline constexpr int BPSItem = 211;
inline constexpr int CommunicationsOK = 220;
inline constexpr int StartRelaying = 221;
inline constexpr int StartAtLogin = 222;
inline constexpr int Find = 223;

// Find the calculator. Its Cancel is IDCANCEL, the one button Escape presses.
inline constexpr int FindPrompt = 230;
inline constexpr int FindPortsHeading = 231;
inline constexpr int FindPorts = 232;
inline constexpr int FindStatus = 233;
inline constexpr int FindCancel = 2;

// Define Keys: the edit field of the key with code 10 x row + column is Slot + code.
inline constexpr int DefineKeysLabel = 301;
inline constexpr int Slot = 300;
inline constexpr int E48 = 400;
inline constexpr int DefineKeysOK = 401;

// About box.
inline constexpr int GroupBox1 = 500;
inline constexpr int Label1 = 501;
inline constexpr int Label2 = 502;
inline constexpr int Label3 = 503;
inline constexpr int Label4 = 504;
inline constexpr int Label5 = 505;
inline constexpr int Button1 = 506;

} // namespace ControlId
