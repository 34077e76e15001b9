// What the portal route decides on its own, without a portal: which keysyms the compositor
// behind it types for sure (mutter's rule, measured: a keysym the layout lacks is dropped, one
// at the fourth level types another character), and how the consent's restore token is kept.

#include "PortalKeyboard.h"
#include "RestoreToken.h"
#include "XkbLayout.h"

#include <QTemporaryDir>
#include <QtTest>

#include <xkbcommon/xkbcommon.h>

#include <fstream>

#include <sys/stat.h>

namespace {

// A small keyboard: Shift, AltGr, one key with four levels, and a keypad key after it.
const char* const SmallKeymap = R"(xkb_keymap {
  xkb_keycodes { minimum = 8; maximum = 255;
    <LFSH> = 50; <RALT> = 108; <AE01> = 10; <KP1> = 87; <KP2> = 88; };
  xkb_types { include "complete" };
  xkb_compat { include "complete" };
  xkb_symbols {
    key <LFSH> { [ Shift_L ] };
    key <RALT> { type = "ONE_LEVEL", [ ISO_Level3_Shift ] };
    key <AE01> { type = "FOUR_LEVEL", [ 1, exclam, eacute, aacute ] };
    key <KP1> { [ aacute ] };
    key <KP2> { [ ntilde ] };
    modifier_map Shift { <LFSH> };
    modifier_map Mod5 { <RALT> };
  };
};)";

int Mode(const std::filesystem::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

class TestPortalRules : public QObject {
    Q_OBJECT

private slots:
    void typesKeysymForSure_data();
    void typesKeysymForSure();
    void tokenRead_data();
    void tokenRead();
    void tokenKeptForItsOwner();
};

void TestPortalRules::typesKeysymForSure_data() {
    QTest::addColumn<QString>("layout"); // a layout's name, or "small" for the keymap above
    QTest::addColumn<uint>("keysym");
    QTest::addColumn<bool>("typed");

    QTest::newRow("us: plain") << "us" << uint(XKB_KEY_a) << true;
    QTest::newRow("us: with Shift") << "us" << uint(XKB_KEY_A) << true;
    QTest::newRow("us: lacks it") << "us" << uint(XKB_KEY_eacute) << false;
    QTest::newRow("de: with AltGr") << "de" << uint(XKB_KEY_at) << true;
    // Shift+AltGr: mutter presses neither and types another character (ß for ¿, 1 for ¡).
    QTest::newRow("de: with Shift and AltGr") << "de" << uint(XKB_KEY_questiondown) << false;
    QTest::newRow("de: lacks it") << "de" << uint(XKB_KEY_egrave) << false;
    QTest::newRow("small: AltGr level") << "small" << uint(XKB_KEY_eacute) << true;
    QTest::newRow("small: off the PC keys") << "small" << uint(XKB_KEY_ntilde) << true;
    // The first key that has it decides, though a later one has it at its first level.
    QTest::newRow("small: first key at the fourth level")
        << "small" << uint(XKB_KEY_aacute) << false;
}

void TestPortalRules::typesKeysymForSure() {
    QFETCH(QString, layout);
    QFETCH(uint, keysym);
    QFETCH(bool, typed);

    const XkbLayout keyboard = layout == "small"
                                   ? XkbLayout::FromText(SmallKeymap)
                                   : XkbLayout::FromNames({"", "", layout.toStdString(), "", ""});
    QCOMPARE(PortalTypesKeysym(keyboard, keysym), typed);
}

void TestPortalRules::tokenRead_data() {
    QTest::addColumn<QByteArray>("contents"); // "-" for no file at all
    QTest::addColumn<QByteArray>("token");

    const QByteArray uuid = "3f2b6c1e-8a4d-4e7b-9c2f-0d1e2f3a4b5c";
    QTest::newRow("as written") << uuid + "\n" << uuid;
    QTest::newRow("without a line end") << uuid << uuid;
    QTest::newRow("no file") << QByteArray("-") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("spaces inside") << QByteArray("not a token\n") << QByteArray();
    QTest::newRow("control character") << uuid + "\x01\n" << QByteArray();
    QTest::newRow("far too long") << QByteArray(600, 'a') << QByteArray();
}

void TestPortalRules::tokenRead() {
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, token);

    QTemporaryDir dir;
    const std::filesystem::path file = dir.filePath("token").toStdString();
    if (contents != "-")
        Write(file, contents.toStdString());
    QCOMPARE(QByteArray::fromStdString(LoadRestoreToken(file)), token);
}

void TestPortalRules::tokenKeptForItsOwner() {
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.filePath("config/tavlik").toStdString();
    const std::filesystem::path file = folder / "portal-restore-token";

    // A folder made for it is its owner's alone.
    QCOMPARE(SaveRestoreToken(file, "first"), std::string());
    QCOMPARE(Mode(folder), 0700);
    QCOMPARE(Mode(file), 0600);
    QCOMPARE(LoadRestoreToken(file), std::string("first"));

    // A file others could read becomes its owner's before the new token goes in.
    chmod(file.c_str(), 0644);
    QCOMPARE(SaveRestoreToken(file, "second"), std::string());
    QCOMPARE(Mode(file), 0600);
    QCOMPARE(LoadRestoreToken(file), std::string("second"));

    // No token any more: no file either.
    QCOMPARE(SaveRestoreToken(file, ""), std::string());
    QVERIFY(!std::filesystem::exists(file));
    QCOMPARE(SaveRestoreToken(file, "two words"), std::string("the portal's token is not one"));
    QVERIFY(!std::filesystem::exists(file));
}

QTEST_GUILESS_MAIN(TestPortalRules)
#include "tst_portalrules.moc"
