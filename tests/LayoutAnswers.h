// What the layout query answers for characters on the us, de and fr layouts, whichever way
// the layout is read: columns layout, character, value.
#pragma once

#include <QtTest>

// Fills a Qt Test data table in which each row pairs a layout and a character with the value
// expected for them. The value's low byte is the key and its high byte the shift state: 1 is
// Shift, 2 Ctrl, 6 AltGr and 7 Shift+AltGr, so 0x0731 is key 0x31 with Shift and AltGr. 0xFFFF
// stands for a character that the layout gives no answer for. The columns have to be added before
// the first row, and each row must stream its data in their order and types, hence the int casts.
inline void AddLayoutAnswers() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("character");
    QTest::addColumn<int>("value");

    // clang-format off
    QTest::newRow("us: a")               << "us" << int('a') << 0x0041;
    QTest::newRow("us: A needs Shift")   << "us" << int('A') << 0x0141;
    QTest::newRow("us: @")               << "us" << int('@') << 0x0132;
    QTest::newRow("us: < on the comma key, not the ISO key") << "us" << int('<') << 0x01BC;
    QTest::newRow("us: space")           << "us" << int(' ') << 0x0020;
    QTest::newRow("us: return")          << "us" << int('\r') << 0x000D;
    QTest::newRow("us: tab")             << "us" << int('\t') << 0x0009;
    QTest::newRow("us: backspace")       << "us" << int('\b') << 0x0008;
    QTest::newRow("us: escape")          << "us" << 0x1B << 0x001B;
    // Line feed is Ctrl on the return key, 0x0D, while a carriage return is that key alone.
    QTest::newRow("us: line feed")       << "us" << int('\n') << 0x020D;
    QTest::newRow("us: ctrl-c")          << "us" << 0x03 << 0x0243;
    QTest::newRow("us: no e acute")      << "us" << 0xE9 << 0xFFFF;
    QTest::newRow("us: DEL")             << "us" << 0x7F << 0xFFFF;
    QTest::newRow("us: C1 control")      << "us" << 0x85 << 0xFFFF;
    QTest::newRow("us: NUL")             << "us" << 0x00 << 0xFFFF;

    QTest::newRow("de: z on the Y key")  << "de" << int('z') << 0x0059;
    QTest::newRow("de: y on the Z key")  << "de" << int('y') << 0x005A;
    // Control characters follow the letter: z sits on key 0x59 here, so 0x1A is Ctrl with 0x59,
    // not 0x5A.
    QTest::newRow("de: ctrl-z follows z") << "de" << 0x1A << 0x0259;
    QTest::newRow("de: @ is AltGr+q")    << "de" << int('@') << 0x0651;
    QTest::newRow("de: backslash")       << "de" << int('\\') << 0x06BD;
    QTest::newRow("de: bar on the ISO key") << "de" << int('|') << 0x06E2;
    QTest::newRow("de: sharp s")         << "de" << 0xDF << 0x00BD;
    QTest::newRow("de: degree with Shift, not Shift+AltGr") << "de" << 0xB0 << 0x01C0;
    QTest::newRow("de: section")         << "de" << 0xA7 << 0x0133;
    QTest::newRow("de: inverted ! is Shift+AltGr+1") << "de" << 0xA1 << 0x0731;
    QTest::newRow("de: ^ only as a dead key") << "de" << int('^') << 0xFFFF;

    QTest::newRow("fr: a on the Q key")  << "fr" << int('a') << 0x0051;
    QTest::newRow("fr: digits need Shift") << "fr" << int('1') << 0x0131;
    QTest::newRow("fr: e acute")         << "fr" << 0xE9 << 0x0032;
    QTest::newRow("fr: # is AltGr+3")    << "fr" << int('#') << 0x0633;
    // Also on AltGr+0, but letters come first.
    QTest::newRow("fr: @ is AltGr+q")    << "fr" << int('@') << 0x0641;
    QTest::newRow("fr: ^ on AltGr+9, not the dead key") << "fr" << int('^') << 0x0639;
    // clang-format on
}
