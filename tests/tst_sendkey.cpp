// The key-string interpreter and the keystroke synthesis, over the recording keyboard.

#include "KeyNames.h"
#include "KeyStringSender.h"
#include "RecordingKeyboard.h"
#include "Synthesis.h"

#include <QtTest>

namespace {

// True while a modifier is still waiting for a key. The tests use it to check that sending a key
// has used up what was latched.
bool AnyLatch() {
    return AltLatch || CtrlLatch || ShiftLatch || CtrlAltLatch;
}

// A keyboard whose way of typing fails when it sends what it buffered (the compositor or the
// portal session went away).
struct FailingKeyboard : RecordingKeyboard {
    // The base call comes first so that the flush is counted in flushes before the exception
    // leaves; failingFlushReachesTheCaller relies on that count.
    void Flush() override {
        RecordingKeyboard::Flush();
        throw std::runtime_error("the session has gone");
    }
};

} // namespace

// The sender, the latches and the choice of keyboard are state shared by the whole process, so
// init resets them before each row. A test then sends a key string or a single key and compares
// what the recording keyboard noted, written as text: "+A" is a press of A, "-A" its release.
class TestSendKey : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // Assigning in place drops the events, flush count and layout answers of the previous row,
        // while the address handed to SetKeyboard stays that of the member.
        keyboard = RecordingKeyboard();
        SetKeyboard(&keyboard);
        ClearLatches();
        KeyStringSender::SetTokensOnly(false);
    }
    // Runs after each row, also when a check has failed, so the next test does not inherit a
    // pointer to a keyboard that was local to a test function.
    void cleanup() { SetKeyboard(nullptr); }

    void keyStrings_data();
    void keyStrings();
    void shiftStates_data();
    void shiftStates();
    void extendedFlagFollowsScanCode_data();
    void extendedFlagFollowsScanCode();
    void latchesCarryAcrossCallsAndInstances();
    void tokensOnlyIsSharedByAllInstances();
    void emptyStringTypesNothing();
    void flushesOncePerKeyStringEvenOnError();
    void failingFlushReachesTheCaller();
    void layoutAnswersReachTheSequence();
    void lookupToken_data();
    void lookupToken();

private:
    RecordingKeyboard keyboard;
};

// In rows that expect an error, the events column holds the keys typed before the interpreter gave
// up, so the table also fixes how far a faulty string gets.
void TestSendKey::keyStrings_data() {
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<bool>("tokensOnly");
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("error");

    // An empty message stands for success; keyStrings then checks the return value as well.
    const QString none;
    // clang-format off
    QTest::newRow("letters")            << QByteArray("ab") << false << "+A -A +B -B" << none;
    QTest::newRow("capital")            << QByteArray("A") << false << "+Shift +A -A -Shift" << none;
    QTest::newRow("ctrl c")             << QByteArray("^c") << false << "+Ctrl +C -C -Ctrl" << none;
    // A capital by itself brings Shift along, as the row "capital" shows, but not while Ctrl is
    // latched: ^C gives the same events as ^c.
    QTest::newRow("ctrl capital")       << QByteArray("^C") << false << "+Ctrl +C -C -Ctrl" << none;
    // A latch lasts for one key: Alt comes up after F, and Enter goes out without it.
    QTest::newRow("alt f then enter")   << QByteArray("@f{ENTER}") << false
                                        << "+Alt +F -F -Alt +Enter -Enter" << none;
    // A latched Shift goes down twice and comes up twice around the key, unlike the single pair
    // that a capital letter brings. The presses and releases must stay balanced.
    QTest::newRow("tilde shift")        << QByteArray("~a") << false
                                        << "+Shift +Shift +A -A -Shift -Shift" << none;
    QTest::newRow("SHIFT token")        << QByteArray("{SHIFT}a") << false
                                        << "+Shift +Shift +A -A -Shift -Shift" << none;
    QTest::newRow("all latches")        << QByteArray("@^~x") << false
                                        << "+Alt +Ctrl +Shift +Shift +X -X -Shift -Shift -Ctrl -Alt"
                                        << none;
    // The order of the modifiers is fixed, not taken from the string: {CTRL} comes first here, yet
    // Alt goes down first and comes up last.
    QTest::newRow("ctrl alt del")       << QByteArray("{CTRL}{ALT}{DEL}") << false
                                        << "+Alt +Ctrl +Del -Del -Ctrl -Alt" << none;
    QTest::newRow("lower-case enter")   << QByteArray("{enter}") << false << "+Enter -Enter" << none;
    QTest::newRow("mixed-case enter")   << QByteArray("{Enter}") << false << "+Enter -Enter" << none;
    // Names match in either case, but {alt} is not the latch that {ALT} is: it taps the key at
    // once, and x follows without a modifier.
    QTest::newRow("lower-case alt")     << QByteArray("{alt}x") << false << "+Alt -Alt +X -X" << none;
    QTest::newRow("lower-case ctrl")    << QByteArray("{ctrl}") << false << "+Ctrl -Ctrl" << none;
    QTest::newRow("lower-case shift")   << QByteArray("{shift}") << false << "+Shift -Shift" << none;
    QTest::newRow("menu is plain alt")  << QByteArray("{MENU}x") << false << "+Alt -Alt +X -X" << none;
    QTest::newRow("short arrows")       << QByteArray("{L}{R}{DN}{UP}") << false
                                        << "+Left -Left +Right -Right +Down -Down +Up -Up" << none;
    QTest::newRow("named keys")         << QByteArray("{ESCAPE}{BKSP}{SPACE}{DELETE}") << false
                                        << "+Esc -Esc +Bksp -Bksp +Space -Space +Del -Del" << none;
    // Keys for which the description has no name appear as hexadecimal virtual-key codes, here
    // 0x70 for F1 and 0x7b for F12.
    QTest::newRow("function keys")      << QByteArray("{F1}{f12}") << false
                                        << "+0x70 -0x70 +0x7b -0x7b" << none;
    // A string that is just one brace is typed as that character. The same brace after other text,
    // as in "a{" below, opens a token and fails.
    QTest::newRow("lone open brace")    << QByteArray("{") << false << "+Shift +0xdb -0xdb -Shift" << none;
    QTest::newRow("lone close brace")   << QByteArray("}") << false << "+Shift +0xdd -0xdd -Shift" << none;
    QTest::newRow("no meaning: + % ( )") << QByteArray("+%()") << false
                                        << "+Shift +0xbb -0xbb -Shift +Shift +5 -5 -Shift "
                                           "+Shift +9 -9 -Shift +Shift +0 -0 -Shift" << none;
    QTest::newRow("space")              << QByteArray(" ") << false << "+Space -Space" << none;

    QTest::newRow("unknown token")      << QByteArray("{FOO}") << false << "" << "Invalid token";
    QTest::newRow("SHIFTX")             << QByteArray("{SHIFTX}") << false << "" << "Invalid token";
    QTest::newRow("empty token")        << QByteArray("{}") << false << "" << "Invalid token";
    // The closing brace is looked for within a limit. Seven characters and then a brace form a
    // token with an unknown name; with eight characters the brace comes too late, and the error is
    // the one for a missing bracket.
    QTest::newRow("seven, then brace")  << QByteArray("{ABCDEFG}") << false << "" << "Invalid token";
    QTest::newRow("eight characters")   << QByteArray("{ABCDEFGH}") << false << "" << "No Closing brackets";
    QTest::newRow("ENTER plus two")     << QByteArray("x{ENTERXY}") << false << "+X -X" << "Invalid token";
    QTest::newRow("unclosed")           << QByteArray("{ENTER") << false << "" << "No Closing brackets";
    QTest::newRow("brace at the end")   << QByteArray("a{") << false << "+A -A" << "No Closing brackets";
    QTest::newRow("stray close brace")  << QByteArray("a}b") << false << "+A -A" << "Invalid token";
    QTest::newRow("no trimming")        << QByteArray("{ LEFT}") << false << "" << "Invalid token";
    QTest::newRow("no repeat count")    << QByteArray("{LEFT 2}") << false << "" << "Invalid token";
    QTest::newRow("caret in braces")    << QByteArray("{^}") << false << "" << "Invalid token";
    // The name runs from the first opening brace to the closing one, so it is "{ENTER" here, which
    // matches nothing.
    QTest::newRow("brace in braces")    << QByteArray("{{ENTER}") << false << "" << "Invalid token";
    QTest::newRow("keys before error")  << QByteArray("ab{FOO}c") << false << "+A -A +B -B" << "Invalid token";

    // With tokens only, ^ is an ordinary character, typed as Shift and 6, and leaves no Ctrl for
    // the c. Tokens in braces keep their meaning, including the latch of {ALT}.
    QTest::newRow("tokens only: ^c")    << QByteArray("^c") << true
                                        << "+Shift +6 -6 -Shift +C -C" << none;
    QTest::newRow("tokens only: @~")    << QByteArray("@~") << true
                                        << "+Shift +2 -2 -Shift +Shift +0xc0 -0xc0 -Shift" << none;
    QTest::newRow("tokens only: {ALT}") << QByteArray("{ALT}x") << true << "+Alt +X -X -Alt" << none;
    QTest::newRow("tokens only: {ENTER}") << QByteArray("{ENTER}") << true << "+Enter -Enter" << none;
    // clang-format on
}

void TestSendKey::keyStrings() {
    QFETCH(QByteArray, keys);
    QFETCH(bool, tokensOnly);
    QFETCH(QString, events);
    QFETCH(QString, error);

    KeyStringSender sender;
    sender.SetTokensOnly(tokensOnly);
    QString raised;
    // Neither 0 nor -1, the two results that SendKeys gives in these tests, so a missing
    // assignment would show.
    int result = 1234;
    try {
        result = sender.SendKeys(KeyString(keys.toStdString()));
    } catch (const KeyStringError& e) {
        raised = e.what();
    }
    QCOMPARE(DescribeEvents(keyboard.events), events);
    QCOMPARE(raised, error);
    // After an exception there is no result to check.
    if (error.isEmpty())
        QCOMPARE(result, 0);
}

// The low byte of value is the virtual key, the high byte the shift state: 1 for Shift, 2 for
// Ctrl, 4 for Alt. So 0x0341 is key 0x41 (A) with Ctrl and Shift. The letters A and C in the first
// column set the Alt and Ctrl latches beforehand.
void TestSendKey::shiftStates_data() {
    QTest::addColumn<QString>("latches");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("events");

    // clang-format off
    QTest::newRow("plain")                << "" << 0x0041 << "+A -A";
    QTest::newRow("shift")                << "" << 0x0141 << "+Shift +A -A -Shift";
    // The latch wins over the layout's answer: with Ctrl held, the Shift bit of 0x0141 is dropped.
    QTest::newRow("shift under ctrl")     << "C" << 0x0141 << "+Ctrl +A -A -Ctrl";
    QTest::newRow("ctrl")                 << "" << 0x0241 << "+Ctrl +A -A -Ctrl";
    QTest::newRow("ctrl shift")           << "" << 0x0341
                                          << "+Ctrl +Shift +Shift +A -A -Shift -Shift -Ctrl";
    // The Alt bit counts only together with Ctrl. State 4 types a plain A and state 5 keeps just
    // its Shift, whereas 6 and 7 below press both Ctrl and Alt.
    QTest::newRow("alt is ignored")       << "" << 0x0441 << "+A -A";
    QTest::newRow("alt shift: shift only") << "" << 0x0541 << "+Shift +A -A -Shift";
    // Alt comes both from the latch and from the state, so it goes down twice and must come up
    // twice.
    QTest::newRow("ctrl alt under alt")   << "A" << 0x0641
                                          << "+Alt +Ctrl +Alt +A -A -Alt -Ctrl -Alt";
    QTest::newRow("ctrl alt shift")       << "" << 0x0741
                                          << "+Shift +Ctrl +Alt +Shift +A -A -Shift -Shift -Ctrl -Alt";
    // Although its high byte has the Ctrl and Alt bits set too, this value presses just Shift
    // around key 0xff, unlike 0x0741 above.
    QTest::newRow("unproducible")         << "" << 0xFFFF << "+Shift +0xff -0xff -Shift";
    // clang-format on
}

void TestSendKey::shiftStates() {
    QFETCH(QString, latches);
    QFETCH(int, value);
    QFETCH(QString, events);

    AltLatch = latches.contains('A');
    CtrlLatch = latches.contains('C');
    SendVirtualKey(static_cast<std::uint16_t>(value));
    QCOMPARE(DescribeEvents(keyboard.events), events);
    QVERIFY(!AnyLatch());
}

// In flags, 1 marks an extended key and 2 a release, and they add up: Alt coming up, with scan
// code 0x38, has 1 + 2 = 3. The rows lie on both sides of the change, with 0x1E still plain and
// 0x2A extended.
void TestSendKey::extendedFlagFollowsScanCode_data() {
    QTest::addColumn<int>("vk");
    QTest::addColumn<bool>("up");
    QTest::addColumn<int>("scan");
    QTest::addColumn<int>("flags");

    // clang-format off
    QTest::newRow("return 0x1c")  << 0x0D << false << 0x1C << 0;
    QTest::newRow("return up")    << 0x0D << true  << 0x1C << 2;
    QTest::newRow("ctrl 0x1d")    << 0x11 << false << 0x1D << 0;
    QTest::newRow("A 0x1e")       << 0x41 << false << 0x1E << 0;
    QTest::newRow("shift 0x2a")   << 0x10 << false << 0x2A << 1;
    QTest::newRow("alt 0x38 up")  << 0x12 << true  << 0x38 << 3;
    QTest::newRow("space 0x39")   << 0x20 << false << 0x39 << 1;
    QTest::newRow("home 0x47")    << 0x24 << false << 0x47 << 1;
    QTest::newRow("no scan code") << 0xFF << false << 0x00 << 0;
    // clang-format on
}

void TestSendKey::extendedFlagFollowsScanCode() {
    QFETCH(int, vk);
    QFETCH(bool, up);
    QFETCH(int, scan);
    QFETCH(int, flags);

    SendKeyEvent(static_cast<std::uint8_t>(vk), up);
    // Checked first because a failed comparison leaves the function, so events[0] is not read from
    // an empty list.
    QCOMPARE(keyboard.events.size(), 1u);
    QCOMPARE(keyboard.events[0],
             (KeyEvent{std::uint8_t(vk), std::uint8_t(scan), std::uint32_t(flags)}));
}

void TestSendKey::latchesCarryAcrossCallsAndInstances() {
    KeyStringSender first;
    KeyStringSender second;
    // The string ends with a latch and no key to use it, so Alt stays pending after the call and
    // applies to what the other sender types.
    first.SendKeys(KeyString("x@"));
    QVERIFY(AltLatch);
    second.SendKeys(KeyString("y"));
    QCOMPARE(DescribeEvents(keyboard.events), "+X -X +Alt +Y -Y -Alt");

    // A latch set before an error stays set for the next key.
    keyboard.events.clear();
    // Ctrl is latched before {FOO} is rejected, and the exception does not undo it.
    QVERIFY_THROWS_EXCEPTION(KeyStringError, first.SendKeys(KeyString("^{FOO}")));
    QVERIFY(CtrlLatch);
    first.SendKeys(KeyString("a"));
    QCOMPARE(DescribeEvents(keyboard.events), "+Ctrl +A -A -Ctrl");
    QVERIFY(!AnyLatch());
}

void TestSendKey::tokensOnlyIsSharedByAllInstances() {
    KeyStringSender first;
    KeyStringSender second;
    QCOMPARE(second.TokensOnly(), false);
    first.SetTokensOnly(true);
    QCOMPARE(second.TokensOnly(), true);
    // This sender was not switched itself; that ^ comes out as Shift and 6 shows that the setting
    // also governs how it types.
    second.SendKeys(KeyString("^"));
    QCOMPARE(DescribeEvents(keyboard.events), "+Shift +6 -6 -Shift");
    QCOMPARE(first.UseDll(), false);
}

void TestSendKey::emptyStringTypesNothing() {
    KeyStringSender sender;
    // Static so that the lambda can count without a capture. It would keep its value from an
    // earlier run, hence the reset on the next line.
    static int pumped = 0;
    pumped = 0;
    SetMessagePump([] { ++pumped; });

    QCOMPARE(sender.SendKeys(KeyString("")), -1);
    QVERIFY(keyboard.events.empty());
    QCOMPARE(pumped, 0); // an empty string does not handle waiting messages

    QCOMPARE(sender.SendKeys(KeyString("a")), 0);
    QCOMPARE(pumped, 1); // a typed one does
    QVERIFY_THROWS_EXCEPTION(KeyStringError, sender.SendKeys(KeyString("b{")));
    QCOMPARE(pumped, 1); // and one that fails does not
    // init does not touch the pump, so it is taken out here before later tests type.
    SetMessagePump(nullptr);
}

void TestSendKey::failingFlushReachesTheCaller() {
    FailingKeyboard failing;
    SetKeyboard(&failing);
    KeyStringSender sender;
    // An error for the caller to report, not the end of the program.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, sender.SendKeys(KeyString("ab")));
    // A mistake in the key string is what the user needs to hear of.
    try {
        // Two things go wrong in this call: the brace is left open and the flush throws. The error
        // about the key string must be the one that comes out.
        sender.SendKeys(KeyString("a{"));
        QFAIL("no error");
    } catch (const KeyStringError& e) {
        QCOMPARE(QString(e.what()), "No Closing brackets");
    }
    // One flush for each of the two calls, so the keys typed before a mistake are still sent.
    QCOMPARE(failing.flushes, 2);
}

void TestSendKey::flushesOncePerKeyStringEvenOnError() {
    KeyStringSender sender;
    sender.SendKeys(KeyString("Hello{ENTER}"));
    // Six keys went out, but they were flushed together.
    QCOMPARE(keyboard.flushes, 1);
    QVERIFY_THROWS_EXCEPTION(KeyStringError, sender.SendKeys(KeyString("ab{")));
    QCOMPARE(keyboard.flushes, 2);
}

void TestSendKey::layoutAnswersReachTheSequence() {
    // '@' on a German layout: Q with Ctrl+Alt (AltGr).
    keyboard.SetAnswer('@', 0x0651);
    KeyStringSender sender;
    // Without this, @ would latch Alt instead of being typed, and the layout's answer would not be
    // used.
    sender.SetTokensOnly(true);
    sender.SendKeys(KeyString("@"));
    QCOMPARE(DescribeEvents(keyboard.events), "+Ctrl +Alt +Q -Q -Ctrl -Alt");
}

void TestSendKey::lookupToken_data() {
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<int>("vk"); // -1: no match

    QTest::newRow("first SHIFT wins") << QByteArray("SHIFT") << 0x10;
    QTest::newRow("MENU") << QByteArray("menu") << 0x12;
    QTest::newRow("ESC") << QByteArray("Esc") << 0x1B;
    QTest::newRow("PRTSC") << QByteArray("prtsc") << 0x2C;
    QTest::newRow("empty") << QByteArray("") << -1;
    QTest::newRow("only ASCII letters upper-cased") << QByteArray("\xe9sc") << -1;
    // The cut leaves "ESCAPEX", not "ESCAPE", so an overlong name does not pass for a known one.
    QTest::newRow("cut to seven") << QByteArray("ESCAPEXYZ") << -1;
}

void TestSendKey::lookupToken() {
    QFETCH(QByteArray, token);
    QFETCH(int, vk);
    const auto found = LookupToken(token.toStdString());
    QCOMPARE(found ? int(*found) : -1, vk);
}

// No application object is needed, since the keys go to a recording keyboard in the same process.
QTEST_APPLESS_MAIN(TestSendKey)
#include "tst_sendkey.moc"
