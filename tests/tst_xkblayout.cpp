// The libxkbcommon layout and the evdev injection that the Wayland-side routes share, with
// plain libxkbcommon: no compositor, no display.

#include "ConfiguredLayout.h"
#include "EvdevKeyboard.h"
#include "KeyString.h"
#include "KeyStringSender.h"
#include "LayoutAnswers.h"
#include "Synthesis.h"
#include "XkbLayout.h"

#include <QDBusConnection>
#include <QProcess>
#include <QtTest>

#include <xkbcommon/xkbcommon.h>

#include <future>
#include <memory>
#include <vector>

namespace {

XkbLayout Layout(const QString& name) {
    return XkbLayout::FromNames({"", "", name.toStdString(), "", ""});
}

// An evdev route that records what it would send, on a layout of libxkbcommon.
class RecordingEvdevKeyboard : public EvdevKeyboard {
public:
    // sent gets "+29", "-29": evdev codes pressed (+) and released (-), also on destruction.
    RecordingEvdevKeyboard(XkbLayout layout, QStringList& sent)
        : layout_(std::move(layout)), sent_(sent) {}
    ~RecordingEvdevKeyboard() override { ReleaseHeldKeys(); }

private:
    void SendKey(std::uint16_t evdev, bool pressed) override {
        sent_ << QString("%1%2").arg(pressed ? '+' : '-').arg(evdev);
    }
    std::uint16_t LayoutVirtualKeyOf(unsigned char c) override { return layout_.VirtualKeyOf(c); }
    std::optional<std::uint16_t> Level3Key() override { return layout_.Level3Key(); }
    bool HasLevel3Symbol(std::uint16_t evdev, bool shift) override {
        return layout_.HasLevel3Symbol(evdev, shift);
    }
    std::optional<std::uint16_t> KeyForMissing(unsigned char c) override {
        return layout_.KeyTypingAlways(KeysymOfCharacter(c));
    }

    XkbLayout layout_;
    QStringList& sent_;
};

struct StateUnref {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

// What a client that receives the keymap as text reads from a key, with or without Shift.
QString TypedBy(const std::string& keymapText, std::uint16_t evdev, bool shift) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_keymap* keymap = xkb_keymap_new_from_string(
        context, keymapText.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    QString text = "(no keymap)";
    if (keymap != nullptr) {
        const std::unique_ptr<xkb_state, StateUnref> state(xkb_state_new(keymap));
        const xkb_keycode_t shiftKey = 42 + 8;
        if (shift)
            xkb_state_update_key(state.get(), shiftKey, XKB_KEY_DOWN);
        char utf8[16] = {};
        xkb_state_key_get_utf8(state.get(), evdev + 8, utf8, sizeof utf8);
        text = QString::fromUtf8(utf8);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}

// A keymap with only a few keys, as some virtual keyboards upload.
const char* const tinyKeymap = R"(xkb_keymap {
xkb_keycodes "tiny" { minimum = 8; maximum = 40; <AC01> = 38; <LFSH> = 50; };
xkb_types "tiny" { include "complete" };
xkb_compatibility "tiny" { include "complete" };
xkb_symbols "tiny" { key <AC01> { [ a, A ] }; key <LFSH> { [ Shift_L ] };
                     modifier_map Shift { <LFSH> }; };
};)";

// Stands in for systemd-localed on a private bus: the system's keyboard settings.
class Locale1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.locale1")
    Q_PROPERTY(QString X11Layout MEMBER layout)
    Q_PROPERTY(QString X11Model MEMBER model)
    Q_PROPERTY(QString X11Variant MEMBER variant)
    Q_PROPERTY(QString X11Options MEMBER options)

public:
    QString layout = "de", model = "pc105", variant = "nodeadkeys", options;
};

// A bus of our own, for as long as the object lives.
class PrivateBus {
public:
    PrivateBus() {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        if (daemon_.waitForReadyRead(15000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished();
    }
    QString Address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

// ConfiguredKeymapNames on another thread, while this one serves the bus.
KeymapNames ConfiguredNamesServed() {
    auto names = std::async(std::launch::async, ConfiguredKeymapNames);
    while (names.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return names.get();
}

} // namespace

class TestXkbLayout : public QObject {
    Q_OBJECT

private slots:
    void init() { ClearLatches(); }

    void layoutQuery_data() { AddLayoutAnswers(); }
    void layoutQuery();
    void answersForTheChosenGroup();
    void keysForCharactersTheLayoutLacks_data();
    void keysForCharactersTheLayoutLacks();
    void keysAboveASmallKeymap();
    void keyboardFile_data();
    void keyboardFile();
    void configuredLayout();
    void badKeymapsAreReported();
    void injects_data();
    void injects();
    void releasesHeldKeysWhenItGoes();
};

void TestXkbLayout::layoutQuery() {
    QFETCH(QString, layout);
    QFETCH(int, character);
    QFETCH(int, value);

    // The same answers as the X server's live keymap gives (tst_x11keyboard).
    QCOMPARE(
        QString::number(Layout(layout).VirtualKeyOf(static_cast<unsigned char>(character)), 16),
        QString::number(value, 16));
}

void TestXkbLayout::answersForTheChosenGroup() {
    XkbLayout layout = Layout("us,de");
    QCOMPARE(layout.VirtualKeyOf('z'), 0x005A);
    QCOMPARE(layout.VirtualKeyOf('@'), 0x0132);
    layout.SetGroup(1);
    QCOMPARE(layout.VirtualKeyOf('z'), 0x0059);
    QCOMPARE(layout.VirtualKeyOf('@'), 0x0651);
    QCOMPARE(layout.WithKeysFor(layout.MissingLatin1()).VirtualKeyOf('@'), 0x0651);
}

void TestXkbLayout::keysForCharactersTheLayoutLacks_data() {
    QTest::addColumn<QString>("layout");
    QTest::newRow("us") << "us";
    QTest::newRow("de") << "de";
    QTest::newRow("fr") << "fr";
    QTest::newRow("two layouts") << "us,ru";
}

void TestXkbLayout::keysForCharactersTheLayoutLacks() {
    QFETCH(QString, layout);
    const XkbLayout base = Layout(layout);
    const std::vector<std::uint32_t> missing = base.MissingLatin1();
    QVERIFY(!missing.empty());
    QVERIFY(!base.KeyTypingAlways(missing.front()));

    const XkbLayout extended = base.WithKeysFor(missing);
    const std::string text = extended.Text();
    int belowX11Limit = 0;
    for (const std::uint32_t keysym : missing) {
        const auto key = extended.KeyTypingAlways(keysym);
        QVERIFY2(key, qPrintable(QString::number(keysym, 16)));
        // A client that gets the keymap types the character, Shift held or not.
        const QString character(QChar(static_cast<char16_t>(keysym)));
        QCOMPARE(TypedBy(text, *key, false), character);
        QCOMPARE(TypedBy(text, *key, true), character);
        belowX11Limit += *key + 8 <= 255 ? 1 : 0;
    }
    // Keys for X11 clients first: the keypad and multimedia keys leave room for all of them.
    QCOMPARE(belowX11Limit, int(missing.size()));

    // The keys of the PC keyboard answer as before, AltGr included.
    for (int c = 0; c < 256; ++c)
        QCOMPARE(extended.VirtualKeyOf(static_cast<unsigned char>(c)),
                 base.VirtualKeyOf(static_cast<unsigned char>(c)));
    QCOMPARE(extended.Level3Key(), base.Level3Key());

    // A keymap that already has the keys (the seat's, after we typed) gets nothing more.
    QCOMPARE(XkbLayout::FromText(text).WithKeysFor(missing).Text(), text);
}

void TestXkbLayout::keysAboveASmallKeymap() {
    const XkbLayout tiny = XkbLayout::FromText(tinyKeymap);
    QVERIFY(!tiny.HasPcModifiers());
    QVERIFY(Layout("fr").HasPcModifiers());
    QCOMPARE(tiny.VirtualKeyOf('a'), 0x0041);
    QCOMPARE(tiny.VirtualKeyOf('A'), 0x0141);
    QCOMPARE(tiny.VirtualKeyOf('b'), 0xFFFF);
    const XkbLayout extended = tiny.WithKeysFor({'b', 0xE9, 'a'});
    const auto b = extended.KeyTypingAlways('b');
    QVERIFY(b);
    QCOMPARE(TypedBy(extended.Text(), *b, true), "b");
    QVERIFY(extended.KeyTypingAlways(0xE9));
    QCOMPARE(extended.VirtualKeyOf('a'), 0x0041);
    // 'a' types A with Shift, so it gets a key of its own too.
    QVERIFY(extended.KeyTypingAlways('a'));
}

void TestXkbLayout::keyboardFile_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names"); // model, layout, variant, options; empty: none

    QTest::newRow("Debian's file")
        << "# KEYBOARD CONFIGURATION FILE\n\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"de\"\n"
           "XKBVARIANT=\"nodeadkeys\"\nXKBOPTIONS=\"compose:ralt\"\n\nBACKSPACE=\"guess\"\n"
        << QStringList{"pc105", "de", "nodeadkeys", "compose:ralt"};
    QTest::newRow("unquoted, two layouts") << "XKBLAYOUT=us,fr\nXKBVARIANT=,oss\n"
                                           << QStringList{"", "us,fr", ",oss", ""};
    QTest::newRow("single quotes, blanks") << "  XKBLAYOUT='fr'  \r\n"
                                           << QStringList{"", "fr", "", ""};
    QTest::newRow("no layout") << "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"\"\n" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestXkbLayout::keyboardFile() {
    QFETCH(QString, text);
    QFETCH(QStringList, names);

    const auto read = KeymapNamesFromKeyboardFile(text.toStdString());
    if (names.isEmpty()) {
        QVERIFY(!read);
        return;
    }
    QVERIFY(read);
    QCOMPARE(
        QStringList({QString::fromStdString(read->model), QString::fromStdString(read->layout),
                     QString::fromStdString(read->variant), QString::fromStdString(read->options)}),
        names);
}

void TestXkbLayout::configuredLayout() {
    PrivateBus bus;
    QVERIFY(!bus.Address().isEmpty());
    QDBusConnection connection = QDBusConnection::connectToBus(bus.Address(), "locale1");
    QVERIFY(connection.isConnected());
    Locale1 locale1;
    QVERIFY(connection.registerObject("/org/freedesktop/locale1", &locale1,
                                      QDBusConnection::ExportAllProperties));
    QVERIFY(connection.registerService("org.freedesktop.locale1"));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().toUtf8());
    qunsetenv("XKB_DEFAULT_LAYOUT");

    // The system's settings, as systemd-localed gives them.
    QCOMPARE(ConfiguredNamesServed(), (KeymapNames{"", "pc105", "de", "nodeadkeys", ""}));

    // The XKB_DEFAULT_* variables come first.
    qputenv("XKB_DEFAULT_LAYOUT", "fr");
    qputenv("XKB_DEFAULT_VARIANT", "oss");
    QCOMPARE(ConfiguredNamesServed(), (KeymapNames{"", "", "fr", "oss", ""}));
    qunsetenv("XKB_DEFAULT_LAYOUT");
    qunsetenv("XKB_DEFAULT_VARIANT");

    // A service that names no layout says nothing: the keyboard file, if any, says more.
    locale1.layout.clear();
    QFile file("/etc/default/keyboard");
    const std::string text = file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "";
    QCOMPARE(ConfiguredNamesServed(), KeymapNamesFromKeyboardFile(text).value_or(KeymapNames{}));
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    connection.unregisterService("org.freedesktop.locale1");
    QDBusConnection::disconnectFromBus("locale1");
}

void TestXkbLayout::badKeymapsAreReported() {
    try {
        XkbLayout::FromNames({"", "", "no-such-layout", "", ""});
        QFAIL("compiled a layout that does not exist");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString(e.what()), "keyboard layout 'no-such-layout' does not compile");
    }
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, XkbLayout::FromText("xkb_keymap {"));
}

void TestXkbLayout::injects_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QByteArray>("keys"); // Latin-1
    QTest::addColumn<QStringList>("sent");

    // Shift 42, Ctrl 29, Alt 56, AltGr 100; c 46, f 33, e 18, the key right of 0 12.
    // clang-format off
    QTest::newRow("us: ctrl c")   << "us" << QByteArray("^c") << QStringList{"+29", "+46", "-46", "-29"};
    QTest::newRow("us: alt f")    << "us" << QByteArray("@f") << QStringList{"+56", "+33", "-33", "-56"};
    QTest::newRow("us: E")        << "us" << QByteArray("E") << QStringList{"+42", "+18", "-18", "-42"};
    // The sender's Ctrl+Alt around q goes out as AltGr+q, then Ctrl and Alt come back.
    QTest::newRow("de: backslash is AltGr sharp s") << "de" << QByteArray("\\") << QStringList{
        "+29", "+56", "-29", "-56", "+100", "+12", "-12", "-100", "+29", "+56", "-29", "-56"};
    // Ctrl+Alt on a key without an AltGr character stays Ctrl+Alt.
    QTest::newRow("de: ctrl alt del") << "de" << QByteArray("^@{DEL}") << QStringList{
        "+56", "+29", "+111", "-111", "-29", "-56"};
    // Our own key, with the Shift the sender holds around such a character.
    QTest::newRow("us: e acute on a key of its own") << "us" << QByteArray("\xe9") << QStringList{
        "+42", "+KEY", "-KEY", "-42"};
    QTest::newRow("us: a character no key can type") << "us" << QByteArray("\x7f" "a") << QStringList{
        "+42", "-42", "+30", "-30"};
    // clang-format on
}

void TestXkbLayout::injects() {
    QFETCH(QString, layout);
    QFETCH(QByteArray, keys);
    QFETCH(QStringList, sent);

    const XkbLayout base = Layout(layout);
    const XkbLayout extended = base.WithKeysFor(base.MissingLatin1());
    if (const auto key = extended.KeyTypingAlways(0xE9))
        sent.replaceInStrings("KEY", QString::number(*key));
    QStringList recorded;
    RecordingEvdevKeyboard keyboard(base.WithKeysFor(base.MissingLatin1()), recorded);
    SetKeyboard(&keyboard);
    KeyStringSender sender;
    sender.SendKeys(KeyString(keys.toStdString()));
    SetKeyboard(nullptr);
    QCOMPARE(recorded, sent);
}

void TestXkbLayout::releasesHeldKeysWhenItGoes() {
    QStringList sent;
    {
        RecordingEvdevKeyboard keyboard(Layout("us"), sent);
        SetKeyboard(&keyboard);
        SendKeyEvent(VK_CONTROL, false);
        SendKeyEvent('A', false);
        SendKeyEvent('B', false);
        SendKeyEvent('A', true);
        SetKeyboard(nullptr);
    }
    // B and Ctrl go up with the keyboard, last pressed first.
    QCOMPARE(sent, (QStringList{"+29", "+30", "+48", "-30", "-48", "-29"}));
}

QTEST_GUILESS_MAIN(TestXkbLayout)
#include "tst_xkblayout.moc"
