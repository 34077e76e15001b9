// KeyStringSender with UseDll: the external library from the executable's folder, and the built-in
// interpreter whenever that library is missing or lacks the entry.

#include "KeyNames.h"
#include "KeyStringSender.h"
#include "RecordingKeyboard.h"
#include "Synthesis.h"

#include <QtTest>

#include <memory>

class TestSenderLibrary : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void missingLibraryFallsBackAndIsTriedAgain();
    void libraryWithoutEntryFallsBack();
    void libraryResultIsReturnedUnchanged();
    void entryIsSharedUntilItsLibraryIsReleased();
    void libraryInCurrentFolderIsNeverLoaded();

private:
    // Puts a copy of the given library where the sender looks for it (or none).
    void Install(const QString& library);
    QString Installed() const {
        return QCoreApplication::applicationDirPath() + "/" + SenderLibraryFile;
    }

    RecordingKeyboard keyboard;
};

void TestSenderLibrary::Install(const QString& library) {
    QFile::remove(Installed()); // a new file, never an overwrite of a mapped one
    if (!library.isEmpty())
        QVERIFY(QFile::copy(library, Installed()));
}

void TestSenderLibrary::init() {
    keyboard = RecordingKeyboard();
    SetKeyboard(&keyboard);
    AltLatch = CtrlLatch = ShiftLatch = CtrlAltLatch = false;
    Install({});
}

void TestSenderLibrary::cleanup() {
    QVERIFY(DllSendProc == nullptr); // every sender is gone, so no entry may be left behind
    Install({});
    SetKeyboard(nullptr);
}

void TestSenderLibrary::missingLibraryFallsBackAndIsTriedAgain() {
    KeyStringSender sender;
    sender.SetUseDll(true);
    QCOMPARE(sender.SendKeys(KeyString("ab")), 0);
    QCOMPARE(DescribeEvents(keyboard.events), "+A -A +B -B");

    Install(LIB_WITH_ENTRY);
    keyboard.events.clear();
    QCOMPARE(sender.SendKeys(KeyString("ab")), 2000 + 'b');
    QVERIFY(keyboard.events.empty());
}

void TestSenderLibrary::libraryWithoutEntryFallsBack() {
    Install(LIB_WITHOUT_ENTRY);
    KeyStringSender sender;
    sender.SetUseDll(true);
    QCOMPARE(sender.SendKeys(KeyString("x")), 0);
    QCOMPARE(sender.SendKeys(KeyString("")), -1);
    QCOMPARE(DescribeEvents(keyboard.events), "+X -X");
}

void TestSenderLibrary::libraryResultIsReturnedUnchanged() {
    Install(LIB_WITH_ENTRY);
    KeyStringSender sender;
    sender.SetUseDll(true);
    AltLatch = true;
    QCOMPARE(sender.SendKeys(KeyString("{ENTER}")), 7000 + '}');
    // The library serves even an empty string, and neither applies nor clears the latches.
    QCOMPARE(sender.SendKeys(KeyString("")), 0);
    QVERIFY(AltLatch);
    QVERIFY(keyboard.events.empty());
    AltLatch = false;
}

void TestSenderLibrary::entryIsSharedUntilItsLibraryIsReleased() {
    Install(LIB_WITH_ENTRY);
    auto loader = std::make_unique<KeyStringSender>();
    loader->SetUseDll(true);
    KeyStringSender other;
    other.SetUseDll(true);
    QCOMPARE(loader->SendKeys(KeyString("a")), 1000 + 'a');
    QVERIFY(DllSendProc != nullptr);

    Install({}); // the other sender uses the loaded entry, not the file
    QCOMPARE(other.SendKeys(KeyString("b")), 1000 + 'b');

    loader.reset();
    QVERIFY(DllSendProc == nullptr);
    QCOMPARE(other.SendKeys(KeyString("c")), 0); // the library is gone: built-in
    QCOMPARE(DescribeEvents(keyboard.events), "+C -C");
}

void TestSenderLibrary::libraryInCurrentFolderIsNeverLoaded() {
    QTemporaryDir dir;
    QVERIFY(QFile::copy(LIB_WITH_ENTRY, dir.filePath(SenderLibraryFile)));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    KeyStringSender sender;
    sender.SetUseDll(true);
    const int result = sender.SendKeys(KeyString("z"));
    QDir::setCurrent(previous);
    QCOMPARE(result, 0);
    QCOMPARE(DescribeEvents(keyboard.events), "+Z -Z");
}

QTEST_GUILESS_MAIN(TestSenderLibrary)
#include "tst_senderlibrary.moc"
