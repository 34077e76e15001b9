// The settings file on its own: its format, what it refuses, what it keeps, and how it is
// written.

#include "AtomicFile.h"
#include "LoginStart.h"
#include "ReadOnlyFolder.h"
#include "SettingsFile.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The whole length is copied, so a NUL inside a key string survives: "\0\x7f" stays two
// characters.
std::string ToStd(const QByteArray& bytes) {
    return bytes.toStdString();
}

// Goes through the bytes the file system uses, so that the path SettingsFile gets is the same file
// that QFile opens in the tests.
std::filesystem::path PathOf(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A file that cannot be opened yields a marker text, not an empty array, so that a missing file
// can never compare equal to an expected empty one.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot be read>");
}

// Opening with WriteOnly empties a file that exists already. The QFile is closed when it goes out
// of scope, so the contents are on hand for whoever opens the file after the call.
bool WriteFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Every file in the folder, hidden ones included: a temporary file must not be left behind.
QStringList FilesIn(const QString& folder) {
    // Folders are not listed. The order is by name, so that two lists, or a list and a literal,
    // can be compared directly.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Every field set, keys from a pattern, so that two such settings differ everywhere.
Settings FullSettings(char pattern) {
    Settings settings;
    // Key i holds 200 times the character pattern + i % 10. Pattern 'a' therefore uses 'a' to 'j'
    // and pattern 'k' uses 'k' to 't': no key of one equals a key of the other. The length also
    // makes the file big enough for the tests that need a long write.
    for (std::size_t i = 0; i < settings.keys.size(); ++i)
        settings.keys[i] = std::string(200, static_cast<char>(pattern + i % 10));
    settings.emu48 = pattern % 2 == 0;
    // The remainders keep both choices within 0 to 3. For 'a' (97) port is 1 and rateChoice is 2;
    // for 'k' (107) they are 3 and 0.
    settings.port = pattern % 4;
    settings.rateChoice = (pattern + 1) % 4;
    // For 'a' the names run from /dev/ttya0 upwards. They are only text here: no device is opened.
    for (int port = 0; port < PortCount; ++port)
        settings.devices[port] = "/dev/tty" + std::string(1, pattern) + std::to_string(port);
    return settings;
}

// Lets a write of more than `bytes` bytes fail with "File too large", as a full disk would.
class FileSizeLimit {
public:
    // The limit holds for the whole process, not just for the settings file, so an object of this
    // class should live no longer than the write it is meant to stop.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        // By default SIGXFSZ ends the process. Only when it is ignored does the write return an
        // error instead, so this has to come before the limit is lowered.
        signal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Only the soft limit goes down. The hard one stays as it was, since an ordinary process
        // could not raise it again in the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The reverse order of the constructor: the limit is lifted while the signal is still ignored,
    // so no write can meet the low limit with the default action in place.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, signal_);
    }
    // A copy would put the old limit and signal handler back a second time, and the first of the
    // two to go would end the limit too early.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*signal_)(int) = nullptr;
};

// What stands in the way of a write in failedWriteKeepsOldFile(). The value decides how the folder
// is prepared, whether the file is read first, and what has to be unchanged afterwards.
enum class Failure {
    ReadOnlyFolder,
    DiskFull,
    MissingFolder,
    FolderInTheWay,
    ReadOnlyFile,
    NamedPipe
};

} // namespace

// Lets a Failure be a column of a test table, for addColumn() and QFETCH. It has to stand outside
// any namespace, hence after the unnamed one is closed.
Q_DECLARE_METATYPE(Failure)

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this by its name before each test function, and again before each row of a
    // table.
    void init();

    // Qt Test finds the slots by name: one that ends in _data fills the table for the test of the
    // same name, which then runs once for each row. Renaming one of a pair without the other
    // leaves the test without its rows.
    void awkwardKeyStringsRoundTrip_data();
    void awkwardKeyStringsRoundTrip();
    void anyLatin1KeyStringsRoundTrip();
    void unusableEntries_data();
    void unusableEntries();
    void entriesOutsideSectionsAreReported();
    void lineEndResidue_data();
    void lineEndResidue();
    void unreadableLinesSayWhatWriteDoes_data();
    void unreadableLinesSayWhatWriteDoes();
    void otherEncodingsAreNamedAndKept_data();
    void otherEncodingsAreNamedAndKept();
    void unreadableFile_data();
    void unreadableFile();
    void writeKeepsEveryOtherLine();
    void newFileLayout();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
    void replacementKeepsLinkAndPermissions();
    void unsaveableValueWritesNothing();
    void concurrentWritersNeverTear();
    void standardFile_data();
    void standardFile();
    void loginStartEntryRunsTheArguments_data();
    void loginStartEntryRunsTheArguments();
    void loginStartState_data();
    void loginStartState();
    void loginStartWrittenAndRemoved();

private:
    // Only a path: nothing exists there until a test writes, links or makes something under this
    // name.
    QString FileName() const { return dir_->filePath("tavlik.conf"); }

    // Replaced by init(). Destroying the old QTemporaryDir removes its folder with everything in
    // it, so no test can rely on files of the one before.
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestSettings::init() {
    dir_ = std::make_unique<QTemporaryDir>(); // each test and row starts in an empty folder
    // If this fails, Qt Test does not run the test function that init() was called for.
    QVERIFY(dir_->isValid());
}

void TestSettings::awkwardKeyStringsRoundTrip_data() {
    QTest::addColumn<QByteArray>("key");  // Latin-1
    QTest::addColumn<QByteArray>("line"); // as written in the file, UTF-8

    // 255 characters but 510 bytes, since U+00FF takes two bytes in UTF-8. The limit on key
    // strings therefore has to count characters, not the bytes in the file.
    const QByteArray longest = QString(255, QChar(0xFF)).toUtf8();
    // clang-format off
    QTest::newRow("plain") << QByteArray("^c") << QByteArray("B11 = ^c");
    QTest::newRow("braces") << QByteArray("{ENTER}{F1}") << QByteArray("B11 = {ENTER}{F1}");
    // An empty key string is a value of its own: it is written as a pair of quotes and must come
    // back as set, not as missing.
    QTest::newRow("empty") << QByteArray("") << QByteArray("B11 = \"\"");
    QTest::newRow("one space") << QByteArray(" ") << QByteArray("B11 = \" \"");
    // Blanks at either end are kept by the quotes. A blank between other characters needs none, as
    // the "Latin-1 letters" row shows.
    QTest::newRow("spaces around") << QByteArray("  a b  ") << QByteArray("B11 = \"  a b  \"");
    QTest::newRow("tab at the end") << QByteArray("a\t") << QByteArray("B11 = \"a\\t\"");
    QTest::newRow("semicolon") << QByteArray("a;b") << QByteArray("B11 = \"a;b\"");
    QTest::newRow("comment look") << QByteArray("# x") << QByteArray("B11 = \"# x\"");
    QTest::newRow("equals") << QByteArray("=SUM(") << QByteArray("B11 = \"=SUM(\"");
    // The key is the five characters a, \, x, 4, 1. With the backslash not doubled, the quoted
    // text would hold the escape \x41 and be read back as "aA".
    QTest::newRow("backslash") << QByteArray("a\\x41") << QByteArray("B11 = \"a\\\\x41\"");
    QTest::newRow("quote alone") << QByteArray("\"") << QByteArray("B11 = \"\\\"\"");
    QTest::newRow("quoted text") << QByteArray("\"hi\"") << QByteArray("B11 = \"\\\"hi\\\"\"");
    QTest::newRow("section look") << QByteArray("[Keys]") << QByteArray("B11 = \"[Keys]\"");
    QTest::newRow("all of them") << QByteArray("; = \\ \" # { } [ ]")
                                 << QByteArray("B11 = \"; = \\\\ \\\" # { } [ ]\"");
    // A real line end in the value would cut the entry in two, so CR and LF are written as escapes
    // and the entry stays on one line.
    QTest::newRow("line ends") << QByteArray("a\r\nb\n") << QByteArray("B11 = \"a\\r\\nb\\n\"");
    // The length is given because a QByteArray made from the literal alone would end at the NUL.
    QTest::newRow("NUL and DEL") << QByteArray("\0\x7f", 2) << QByteArray("B11 = \"\\x00\\x7F\"");
    QTest::newRow("C1 control") << QByteArray("\x85") << QByteArray("B11 = \"\\x85\"");
    QTest::newRow("Latin-1 letters") << QByteArray("\xe9 \xdf \xff")
                                     << QByteArray("B11 = \xc3\xa9 \xc3\x9f \xc3\xbf");
    // U+00A0 does not count as a blank to be trimmed, so it may stand last without quotes.
    QTest::newRow("no-break space last") << QByteArray("a\xa0") << QByteArray("B11 = a\xc2\xa0");
    QTest::newRow("255 characters") << QByteArray(255, '\xff') << "B11 = " + longest;
    // clang-format on
}

void TestSettings::awkwardKeyStringsRoundTrip() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, line);

    // The other fields stay unset. Only keys[0] is given, and B11 is the line that belongs to it.
    Settings settings;
    settings.keys[0] = ToStd(key);
    SettingsFile(PathOf(FileName())).Write(settings);
    // The file is split at LF and one line has to match as a whole, so that an unneeded quote or a
    // trailing blank would show.
    QVERIFY2(Contents(FileName()).split('\n').contains(line), Contents(FileName()).constData());

    // A second SettingsFile is used for reading, so that the value has to come from the disk and
    // not from anything the writing object may hold.
    SettingsFile file(PathOf(FileName()));
    const Settings read = file.Read();
    QCOMPARE(file.Problems(), std::vector<std::string>{});
    QVERIFY(read.keys[0].has_value());
    // Compared as bytes with their length, so a key string cut at a NUL would be found.
    QCOMPARE(QByteArray::fromStdString(*read.keys[0]), key);
}

void TestSettings::anyLatin1KeyStringsRoundTrip() {
    // Random key strings, rich in the characters that need care, through one file per round.
    const QByteArray awkward("\0\t\n\r \"#;=[\\]{}\x7f\x80\x85\x9f\xa0\xff", 20);
    // The fixed seed gives the same key strings on each run, so that a failure can be repeated.
    QRandomGenerator random(10);
    for (int round = 0; round < 8; ++round) {
        Settings settings;
        for (auto& key : settings.keys) {
            // bounded(256) stops at 255, the longest key string that is accepted; 0 is possible
            // too and gives an empty one.
            std::string text(random.bounded(256), '\0');
            // About half of the characters come from the awkward list, the others from all 256
            // byte values, so each kind often stands next to the other and at the ends.
            for (char& c : text)
                c = random.bounded(2) == 0 ? awkward[random.bounded(awkward.size())]
                                           : static_cast<char>(random.bounded(256));
            key = text;
        }
        // Each round writes over the file of the round before, through an object that has not read
        // it. Nothing of the old key strings may be left, as every key is given anew.
        SettingsFile(PathOf(FileName())).Write(settings);
        SettingsFile file(PathOf(FileName()));
        const Settings read = file.Read();
        QCOMPARE(file.Problems(), std::vector<std::string>{});
        for (std::size_t i = 0; i < settings.keys.size(); ++i)
            QCOMPARE(read.keys[i], settings.keys[i]);
    }
}

// unusableEntries() puts "[Keys]" and "B12 = b" in front of these lines. The message names the
// entry as well as the line when a known entry has a bad value, and only the line when the line
// itself cannot be taken apart.
void TestSettings::unusableEntries_data() {
    QTest::addColumn<QByteArray>("lines"); // from line 3, after a good entry
    QTest::addColumn<QString>("problem");

    // clang-format off
    QTest::newRow("key string too long") << "B11 = " + QByteArray(256, 'a')
        << "line 3, B11: the key string is longer than 255 characters";
    // 255 letters and one \t make 256 characters once the escape is decoded. The limit applies to
    // the decoded text, not to what stands between the quotes.
    QTest::newRow("quoted too long") << "B11 = \"" + QByteArray(255, 'a') + "\\t\""
        << "line 3, B11: the key string is longer than 255 characters";
    // The euro sign is valid UTF-8 here, so the line can be read and only the value is refused.
    // The lone byte E9 in the "not UTF-8" row spoils the whole line instead.
    QTest::newRow("outside Latin-1") << QByteArray("B11 = 5 \xe2\x82\xac")
        << "line 3, B11: the key string has characters outside Latin-1";
    QTest::newRow("no closing quote") << QByteArray("B11 = \"abc")
        << "line 3, B11: no closing quote";
    QTest::newRow("text after quote") << QByteArray("B11 = \"a\" b")
        << "line 3, B11: text after the closing quote";
    QTest::newRow("unknown escape") << QByteArray("B11 = \"\\q\"")
        << "line 3, B11: unknown escape \\q";
    // After \x4 comes the closing quote, which is no hexadecimal digit.
    QTest::newRow("short hex escape") << QByteArray("B11 = \"\\x4\"")
        << "line 3, B11: \\x must be followed by two hexadecimal digits";
    QTest::newRow("not UTF-8") << QByteArray("B11 = caf\xe9")
        << "line 3: not UTF-8 text";
    QTest::newRow("not INI") << QByteArray("B11 A")
        << "line 3: not an entry (name = value), a section ([name]) or a comment";
    // The literal is in two parts because E is a hexadecimal digit: in one piece, \x7fE would be
    // taken as a single escape.
    QTest::newRow("binary") << QByteArray("\x7f" "ELF\x02\x01", 6)
        << "line 3: not an entry (name = value), a section ([name]) or a comment";
    QTest::newRow("no name") << QByteArray(" = x") << "line 3: the entry has no name";
    QTest::newRow("open section") << QByteArray("[Keys") << "line 3: a section header must end with ]";
    QTest::newRow("unnamed section") << QByteArray("[ ]")
        << "line 3: the section has no name";
    QTest::newRow("Emu48") << QByteArray("Emu48 = maybe") << "line 3, Emu48: must be on or off";
    QTest::newRow("port") << QByteArray("[Communications]\nPort = Com5")
        << "line 4, Port: must be Com1, Com2, Com3 or Com4";
    QTest::newRow("rate") << QByteArray("[Communications]\nRate = 300")
        << "line 4, Rate: must be 1200, 2400, 4800 or 9600";
    QTest::newRow("start relaying") << QByteArray("[Communications]\nStartRelaying = yes")
        << "line 4, StartRelaying: must be on or off";
    // Unlike a key string, a device name may not be empty.
    QTest::newRow("empty device") << QByteArray("[Communications]\nCom1 = \"\"")
        << "line 4, Com1: the device name is empty";
    // The slash and 255 letters make 256 characters, one too many.
    QTest::newRow("long device") << "[Communications]\nCom1 = /" + QByteArray(255, 'd')
        << "line 4, Com1: the device name is longer than 255 characters";
    // Which one the user meant is not clear: neither is used.
    QTest::newRow("key given twice") << QByteArray("b11 = x\nB11 = y")
        << "line 4, B11: given more than once, also on line 3";
    QTest::newRow("Emu48 given twice") << QByteArray("Emu48 = on\n[Communications]\n[keys]\nEMU48 = on")
        << "line 6, Emu48: given more than once, also on line 3";
    // clang-format on
}

void TestSettings::unusableEntries() {
    QFETCH(QByteArray, lines);
    QFETCH(QString, problem);

    QVERIFY(WriteFile(FileName(), "[Keys]\nB12 = b\n" + lines + "\n"));
    SettingsFile file(PathOf(FileName()));
    const Settings read = file.Read();
    // The complete list is compared, so a second message caused by the same bad line would fail
    // the test as well.
    QCOMPARE(file.Problems(), std::vector<std::string>{problem.toStdString()});
    // The good entry is used, and nothing from the bad one.
    QCOMPARE(read.keys[1], std::optional<std::string>("b"));
    // Each row spoils one of these fields at most and gives none of the others, so all of them
    // have to be unset whatever the row is.
    QVERIFY(!read.keys[0] && !read.emu48 && !read.port && !read.rateChoice && !read.devices[0] &&
            !read.startRelaying);
}

void TestSettings::entriesOutsideSectionsAreReported() {
    // Written without sections, the file would otherwise be silently of no use.
    QVERIFY(WriteFile(FileName(), "B11 = a\nEmu48 = off\n[Keys]\nB12 = b\n"));
    SettingsFile file(PathOf(FileName()));
    const Settings read = file.Read();
    QCOMPARE(file.Problems(),
             std::vector<std::string>({"line 1, B11: an entry before the first [section]",
                                       "line 2, Emu48: an entry before the first [section]"}));
    // Reporting the entries is not enough: they must not be used either, though their names are
    // known ones.
    QVERIFY(!read.keys[0] && !read.emu48);
    QCOMPARE(read.keys[1], std::optional<std::string>("b"));
}

// CRs in front of a line end, or at the end of the file, are no part of the line. Only CRs written
// as escapes belong to a value.
void TestSettings::lineEndResidue_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("key"); // B11 as read

    // clang-format off
    QTest::newRow("CR LF") << QByteArray("[Keys]\r\nB11 = abc\r\n") << QByteArray("abc");
    // A CR LF file converted to CR LF once more.
    QTest::newRow("CR CR LF") << QByteArray("[Keys]\r\r\nB11 = abc\r\r\n") << QByteArray("abc");
    QTest::newRow("many CRs, no last LF") << QByteArray("[Keys]\nB11 = abc\r\r\r")
                                          << QByteArray("abc");
    // The CRs behind the closing quote must not be taken for text after the quote, which would
    // make the value unusable.
    QTest::newRow("after a quoted value") << QByteArray("[Keys]\nB11 = \" a \"\r\r\n")
                                          << QByteArray(" a ");
    // Written by Tavlik, a CR that belongs to the value is an escape.
    QTest::newRow("escaped CR kept") << QByteArray("[Keys]\nB11 = \"a\\r\"\r\r\n")
                                     << QByteArray("a\r");
    // clang-format on
}

void TestSettings::lineEndResidue() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, key);

    // The comment line in front shows that residue also goes from lines that are no entries, when
    // the file is written back below.
    QVERIFY(WriteFile(FileName(), "# mine\r\r\n" + text));
    SettingsFile file(PathOf(FileName()));
    const Settings read = file.Read();
    QCOMPARE(file.Problems(), std::vector<std::string>{});
    QVERIFY(read.keys[0].has_value());
    QCOMPARE(QByteArray::fromStdString(*read.keys[0]), key);

    // Written back, the lines end in LF alone, the residue gone with the old line ends.
    Settings changed;
    // B11 is not given, and a write keeps the line of a field that is unset. That is why the whole
    // file, not just a replaced line, shows what became of the line ends.
    changed.keys[1] = "b";
    file.Write(changed);
    const QByteArray written = Contents(FileName());
    // This holds for the "escaped CR kept" row too, since its escape is a backslash and an r, not
    // a CR byte.
    QVERIFY2(!written.contains('\r'), written.constData());
    QVERIFY2(written.startsWith("# mine\n["), written.constData());
}

void TestSettings::unreadableLinesSayWhatWriteDoes_data() {
    QTest::addColumn<QByteArray>("lines"); // from line 3, after a good entry
    QTest::addColumn<QString>("atWrite");
    QTest::addColumn<QByteArray>("kept"); // the lines a write keeps of them

    // The advice is only given for lines that are not UTF-8, because saving the file in another
    // encoding can rescue those. %1 becomes "it" for one line and "them" for several.
    const QString notUtf8 = ", which cannot be read; to keep %1, quit Tavlik, save the file as "
                            "UTF-8 and start Tavlik again";
    // clang-format off
    QTest::newRow("a Latin-1 line") << QByteArray("B11 = caf\xe9")
        << "OK then writes the file without line 3" + notUtf8.arg("it") << QByteArray();
    // A file saved as Latin-1 (Windows-1252), where only some lines are not ASCII.
    QTest::newRow("Latin-1 file") << QByteArray("B11 = caf\xe9\nB13 = c\nB14 = \xdf\n; \xa9 me")
        << "OK then writes the file without lines 3, 5 and 6" + notUtf8.arg("them")
        << QByteArray("B13 = c\n");
    QTest::newRow("not INI") << QByteArray("B11 x\n[Keys\nB13 = c")
        << "OK then writes the file without lines 3 and 4, which cannot be read"
        << QByteArray("B13 = c\n");
    // A value that cannot be used is no line left out: a write keeps it, or replaces it with a
    // value given.
    QTest::newRow("unusable value") << QByteArray("Emu48 = maybe") << ""
                                    << QByteArray("Emu48 = maybe\n");
    // clang-format on
}

// Compares the announcement with the deed: first the message is asked for, then the file is
// written and its contents checked against the same row.
void TestSettings::unreadableLinesSayWhatWriteDoes() {
    QFETCH(QByteArray, lines);
    QFETCH(QString, atWrite);
    QFETCH(QByteArray, kept);

    QVERIFY(WriteFile(FileName(), "[Keys]\nB12 = b\n" + lines + "\n"));
    SettingsFile file(PathOf(FileName()));
    // The settings returned are not needed. The call is there because the message speaks of lines
    // found by reading the file.
    file.Read();
    QCOMPARE(QString::fromStdString(file.LeftOutAtWrite()), atWrite);
    // The write does what the message says.
    Settings changed;
    changed.keys[1] = "q";
    file.Write(changed);
    // B12 is replaced where it stands, and after it come exactly the kept lines. Neither a
    // left-out line nor an empty one in its place may appear.
    QCOMPARE(Contents(FileName()), "[Keys]\nB12 = q\n" + kept);
}

void TestSettings::otherEncodingsAreNamedAndKept_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("encoding");

    const QString text = "[Keys]\r\nB11 = caf\u00e9\r\n";
    // utf16() gives the code units in the byte order of the machine, which makes them
    // little-endian on a little-endian one such as x86. Two bytes belong to each unit, hence the
    // doubled size.
    QByteArray little(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QByteArray big;
    // The high byte goes first whatever the machine: U+00E9 becomes 00 E9.
    for (const QChar c : text)
        big.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    QByteArray utf32;
    for (const char32_t c : text.toUcs4())
        utf32.append(reinterpret_cast<const char*>(&c), 4);
    // Windows Notepad's "Unicode" and "Unicode big endian".
    QTest::newRow("UTF-16 LE") << "\xFF\xFE" + little << "UTF-16";
    QTest::newRow("UTF-16 BE") << "\xFE\xFF" + big << "UTF-16";
    // The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE. The longer one has to be
    // looked for first, or this file would be called UTF-16. The length 4 is given because of the
    // NULs.
    QTest::newRow("UTF-32 LE") << QByteArray("\xFF\xFE\0\0", 4) + utf32 << "UTF-32";
}

void TestSettings::otherEncodingsAreNamedAndKept() {
    QFETCH(QByteArray, text);
    QFETCH(QString, encoding);

    QVERIFY(WriteFile(FileName(), text));
    SettingsFile file(PathOf(FileName()));
    const Settings read = file.Read();
    QCOMPARE(file.Problems(), std::vector<std::string>{("the file is " + encoding +
                                                        " text, which Tavlik does not read: "
                                                        "save it as UTF-8")
                                                           .toStdString()});
    QVERIFY(!read.keys[0]);
    const QString refusal =
        "the file is " + encoding + " text, which Tavlik does not write over: save it as UTF-8";
    // The refusal is known before any write is tried, and its text is the same that Write() puts
    // behind "Cannot save the settings to" below.
    QCOMPARE(QString::fromStdString(file.WriteRefusal()), refusal);
    // The user's text is never replaced by Tavlik's.
    QString message;
    // If Write() did not throw, the message would stay empty and the comparison after it would
    // fail, so no separate check is needed.
    try {
        file.Write(FullSettings('a'));
    } catch (const SettingsError& e) {
        message = QString::fromLocal8Bit(e.what());
    }
    QCOMPARE(message, "Cannot save the settings to " + FileName() + ": " + refusal);
    // Byte for byte as before, the mark and the CR LF line ends included.
    QCOMPARE(Contents(FileName()), text);
}

void TestSettings::unreadableFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem"); // empty: none

    // A file that does not exist is no problem to report: Read() gives settings with nothing set.
    QTest::newRow("missing") << "missing"
                             << "";
    QTest::newRow("a folder") << "folder"
                              << "the file cannot be read: it is a folder, not a regular file";
    QTest::newRow("huge") << "huge"
                          << "the file is larger than 1 MiB, too large to be a settings file";
    // Opening a named pipe for reading would wait for a writer.
    QTest::newRow("a named pipe")
        << "fifo"
        << "the file cannot be read: it is a named pipe (FIFO), not a regular file";
    QTest::newRow("a device") << "device"
                              << "the file cannot be read: it is a character device, not a "
                                 "regular file";
}

// Prepares something other than a small regular file under the settings name and reads it. For
// "missing" none of the conditions applies and the folder stays empty.
void TestSettings::unreadableFile() {
    QFETCH(QString, kind);
    QFETCH(QString, problem);

    if (kind == "folder")
        QVERIFY(QDir(dir_->path()).mkdir("tavlik.conf"));
    // The 1048576 LFs alone make 1 MiB, and the 15 bytes before them go past it. B11 is a good
    // entry, but the check at the end wants it unset: the start of a file that is too large is not
    // used.
    if (kind == "huge")
        QVERIFY(WriteFile(FileName(), "[Keys]\nB11 = x\n" + QByteArray(1 << 20, '\n')));
    if (kind == "fifo")
        QCOMPARE(mkfifo(QFile::encodeName(FileName()).constData(), 0600), 0);
    // A link stands in for the device, because making a device file takes special rights. The type
    // reported has to be that of the link's target.
    if (kind == "device")
        QVERIFY(QFile::link("/dev/null", FileName()));
    SettingsFile file(PathOf(FileName()));
    // Read() runs on a thread of its own, so that a wait without end can be noticed here.
    // std::launch::async is needed: a deferred call would only start when its result is asked for.
    auto reading = std::async(std::launch::async, [&] { return file.Read(); });
    // Just returning on a timeout would not do: the destructor of a future from std::async waits
    // for its thread, and so the test would hang there.
    if (reading.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        // A writer that comes and goes lets the reader end, so that the test can.
        close(open(QFile::encodeName(FileName()).constData(), O_WRONLY | O_NONBLOCK));
        // The thread uses file by reference, so it must be finished before this function returns.
        reading.wait();
        QFAIL("reading the file waited for a writer");
    }
    // An exception thrown by Read() on the other thread comes out here and fails the test.
    const Settings read = reading.get();
    QCOMPARE(file.Problems(), problem.isEmpty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{problem.toStdString()});
    QVERIFY(!read.keys[0]);
}

void TestSettings::writeKeepsEveryOtherLine() {
    // A hand-edited file of a newer version: comments, unknown sections and entries (one with a
    // value this version cannot read, one given twice), other spellings, a repeated key.
    QVERIFY(WriteFile(FileName(), "\xEF\xBB\xBF; my spreadsheet keys\r\n"
                                  "[keys]\r\n"
                                  "b11 = x\r\n"
                                  "  # the Enter key:\n"
                                  "B51 = {ENTER}\n"
                                  "B51 = {TAB}\n"
                                  "Layout = \"de\" \"ch\"\n"
                                  "\n"
                                  "[Future]\n"
                                  "Colour = blue   \n"
                                  "Colour = red\n"
                                  "not an entry\n"));
    SettingsFile file(PathOf(FileName()));
    const Settings read = file.Read();
    QCOMPARE(read.keys[0], std::optional<std::string>("x"));
    // keys[24] is B51, which the file gives as {ENTER} and as {TAB}. Neither is taken.
    QCOMPARE(read.keys[24], std::nullopt);
    // Layout and the repeated Colour are not in the list: entries with unknown names are not
    // checked, neither their values nor how often they occur.
    QCOMPARE(file.Problems(),
             std::vector<std::string>(
                 {"line 6, B51: given more than once, also on line 5",
                  "line 12: not an entry (name = value), a section ([name]) or a comment"}));

    Settings changed;
    changed.keys[0] = "q";
    changed.keys[1] = "w";
    changed.keys[24] = "{F1}"; // one line again
    changed.emu48 = false;
    changed.port = 1;
    file.Write(changed);
    QCOMPARE(Contents(FileName()), QByteArray("; my spreadsheet keys\n"
                                              "[keys]\n"
                                              "b11 = q\n"
                                              "  # the Enter key:\n"
                                              "B51 = {F1}\n"
                                              "Layout = \"de\" \"ch\"\n"
                                              "B12 = w\n"
                                              "Emu48 = off\n"
                                              "\n"
                                              "[Future]\n"
                                              "Colour = blue   \n"
                                              "Colour = red\n"
                                              "\n"
                                              "[Communications]\n"
                                              "Port = Com2\n"));
}

void TestSettings::newFileLayout() {
    Settings defaults;
    // Uses the default text of each slot, so the expected lines below also pin down which names
    // and defaults the slots have.
    for (std::size_t i = 0; i < KeySlots.size(); ++i)
        defaults.keys[i] = KeySlots[i].defaultText;
    defaults.emu48 = true;
    defaults.port = 0;
    defaults.rateChoice = 3;
    for (int port = 0; port < PortCount; ++port)
        defaults.devices[port] = "/dev/ttyS" + std::to_string(port);
    defaults.startRelaying = false;
    // No file exists yet, so the layout is all SettingsFile's own: the heading, the sections and
    // their order.
    SettingsFile(PathOf(FileName())).Write(defaults);

    const QByteArray text = Contents(FileName());
    QVERIFY(text.startsWith("# Tavlik's settings"));
    // Each part starts with a line end, so that it can only match at the start of a line. The long
    // last part also fixes the order of the entries and the empty line between the sections; port
    // 0 is Com1 there and rateChoice 3 is 9600.
    for (const char* part : {"\n[Keys]\nB11 = A\nB12 = B\n", "\nB51 = {ENTER}\n", "\nB94 = \" \"\n",
                             "\nB95 = +\nEmu48 = on\n\n[Communications]\nPort = Com1\nRate = 9600\n"
                             "Com1 = /dev/ttyS0\nCom2 = /dev/ttyS1\nCom3 = /dev/ttyS2\n"
                             "Com4 = /dev/ttyS3\nStartRelaying = off\n"})
        QVERIFY2(text.contains(part), part);
}

void TestSettings::failedWriteKeepsOldFile_data() {
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("reason");

    // This reason and the next two are the system's own error texts; the remaining ones are worded
    // by the program.
    QTest::newRow("read-only folder") << Failure::ReadOnlyFolder << "Permission denied";
    QTest::newRow("disk full") << Failure::DiskFull << "File too large";
    QTest::newRow("missing folder") << Failure::MissingFolder << "No such file or directory";
    QTest::newRow("folder in the way")
        << Failure::FolderInTheWay << "it is a folder, not a regular file";
    // The folder would let a rename replace them: their own permissions and type say no.
    QTest::newRow("read-only file") << Failure::ReadOnlyFile << "the file is read-only";
    QTest::newRow("named pipe") << Failure::NamedPipe
                                << "it is a named pipe (FIFO), not a regular file";
}

void TestSettings::failedWriteKeepsOldFile() {
    QFETCH(Failure, failure);
    QFETCH(QString, reason);

    QString name = FileName();
    const QByteArray old = "[Keys]\nB11 = old\n";
    // The folder "gone" is not made, and the expected reason says that Write() does not make it
    // either.
    if (failure == Failure::MissingFolder)
        name = dir_->filePath("gone/tavlik.conf");
    else if (failure == Failure::FolderInTheWay)
        QVERIFY(QDir(dir_->path()).mkpath("tavlik.conf/inside"));
    else if (failure == Failure::NamedPipe)
        QCOMPARE(mkfifo(QFile::encodeName(name).constData(), 0600), 0);
    else
        QVERIFY(WriteFile(name, old));
    // Only now, since the old contents could not be written to a file that is already read-only.
    if (failure == Failure::ReadOnlyFile)
        QVERIFY(
            QFile::setPermissions(name, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Taken after the preparations and before the write, so that any difference at the end is the
    // work of Write().
    const QStringList before = FilesIn(dir_->path());

    SettingsFile file(PathOf(name));
    // The pipe goes to Write() without a Read() before it, so the refusal has to come from Write()
    // itself.
    if (failure != Failure::NamedPipe)
        file.Read();
    QString message;
    {
        // Both are held in a block of their own, so that they are gone before the message and the
        // files are checked. Being optional, they take effect only in the rows that need them.
        std::optional<ReadOnlyFolder> readOnly;
        std::optional<FileSizeLimit> limit;
        if (failure == Failure::ReadOnlyFolder) {
            readOnly.emplace(QFile::encodeName(dir_->path()).toStdString());
            // An account that may write everywhere could write in spite of the permissions. The
            // row then fails here, with a clear cause, and not at the message.
            QVERIFY(readOnly->IsReadOnly());
        }
        if (failure == Failure::DiskFull)
            limit.emplace(1000);
        try {
            file.Write(FullSettings('a')); // some 10 kB
        } catch (const SettingsError& e) {
            message = QString::fromLocal8Bit(e.what());
        }
    }
    QCOMPARE(message, "Cannot save the settings to " + name + ": " + reason);
    if (failure == Failure::ReadOnlyFolder || failure == Failure::DiskFull ||
        failure == Failure::ReadOnlyFile)
        QCOMPARE(Contents(name), old);
    // The pipe must still be one: a rename over it would have left a regular file. stat() only
    // looks at the type, while opening the pipe to read it would wait for a writer.
    if (failure == Failure::NamedPipe) {
        struct stat info {};
        QVERIFY(stat(QFile::encodeName(name).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
    }
    // Whatever was begun under a temporary name has to be removed when the write fails.
    QCOMPARE(FilesIn(dir_->path()), before);
}

void TestSettings::replacementKeepsLinkAndPermissions() {
    // Settings kept with other dotfiles: the link stays, the file it points to is replaced.
    const QString real = dir_->filePath("real.conf");
    QVERIFY(WriteFile(real, "[Keys]\nB11 = old\n"));
    QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // The target is relative, so it has to be resolved from the folder of the link, not from the
    // current one.
    QVERIFY(QFile::link("real.conf", FileName()));

    SettingsFile file(PathOf(FileName()));
    file.Read();
    Settings settings;
    settings.keys[0] = "new";
    file.Write(settings);
    // The link is still a link to the same file. A rename onto the link's own name would have put
    // a regular file in its place.
    QCOMPARE(QFileInfo(FileName()).symLinkTarget(), real);
    QCOMPARE(Contents(real), QByteArray("[Keys]\nB11 = new\n"));
    // Owner, group and others as they were (the "user" flags say what this test may do).
    const QFile::Permissions user = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    // A replacement is a new file with permissions of its own unless they are carried over. Here
    // read and write for the owner and read for the group, 0640, have to come back.
    QCOMPARE(QFile::permissions(real) & ~user,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    QCOMPARE(FilesIn(dir_->path()), QStringList({"real.conf", "tavlik.conf"}));
}

void TestSettings::unsaveableValueWritesNothing() {
    // A device from the command line that the file could not hold is refused whole.
    Settings settings = FullSettings('a');
    // The slash and 300 letters make 301 characters. Index 2 is Com3, as the ports count from 0.
    settings.devices[2] = "/" + std::string(300, 'd');
    QString message;
    try {
        SettingsFile(PathOf(FileName())).Write(settings);
    } catch (const SettingsError& e) {
        message = QString::fromLocal8Bit(e.what());
    }
    QCOMPARE(message, "Cannot save the settings to " + FileName() +
                          ": Com3: the device name is longer than 255 characters");
    // All the other fields are good, yet no file was made: the values are checked before anything
    // is put in place.
    QVERIFY(!QFile::exists(FileName()));
}

void TestSettings::concurrentWritersNeverTear() {
    // Two instances press OK over and over while a third reads: every read finds one whole
    // version, and the file ends as one of them.
    const Settings a = FullSettings('a');
    const Settings b = FullSettings('k');
    // These two files are written with nobody else around and give the exact text to expect for
    // each version.
    SettingsFile(PathOf(dir_->filePath("a"))).Write(a);
    SettingsFile(PathOf(dir_->filePath("b"))).Write(b);
    const std::string textA = ToStd(Contents(dir_->filePath("a")));
    const std::string textB = ToStd(Contents(dir_->filePath("b")));
    // The texts must be long, so that a write done in pieces could be caught halfway, and
    // different, so that a mixture could be told from both.
    QVERIFY(textA.size() > 10000 && textA != textB);

    std::atomic<bool> writing = true;
    std::atomic<int> torn = 0;
    std::atomic<int> reads = 0;
    // Each writer has a SettingsFile of its own, as two instances of the program would, so nothing
    // in memory keeps them apart. The last value written may be either one.
    const auto writer = [&](const Settings& settings) {
        SettingsFile file(PathOf(FileName()));
        for (int i = 0; i < 100; ++i)
            file.Write(settings);
    };
    // The reader starts before the writers, so it also sees the time before the first write.
    // ReadWholeFile() then throws because there is no file, which is neither a read nor a torn
    // one.
    std::thread reader([&] {
        while (writing) {
            try {
                const std::string text = ReadWholeFile(PathOf(FileName()), 1 << 20);
                ++reads;
                if (text != textA && text != textB)
                    ++torn;
            } catch (const std::system_error&) {
                // not written yet
            }
        }
    });
    // std::thread copies its arguments. std::cref hands over references instead, which is fine
    // because a and b outlive both joins.
    std::thread first(writer, std::cref(a));
    std::thread second(writer, std::cref(b));
    first.join();
    second.join();
    // Only after both writers are done, so that the reader is at work all the while. The reader
    // must be joined after this line, as it loops until the flag is cleared.
    writing = false;
    reader.join();

    QCOMPARE(torn.load(), 0);
    // Without a single successful read, the count of 0 torn ones would prove nothing.
    QVERIFY(reads > 0);
    const std::string last = ToStd(Contents(FileName()));
    QVERIFY(last == textA || last == textB);
    // The two writers made 200 writes between them, and none has left a temporary file behind.
    QCOMPARE(FilesIn(dir_->path()), QStringList({"a", "b", "tavlik.conf"}));
}

void TestSettings::standardFile_data() {
    QTest::addColumn<QByteArray>("configHome"); // "-" for unset
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("file"); // empty: no folder can be found

    QTest::newRow("XDG_CONFIG_HOME")
        << QByteArray("/x/conf") << QByteArray("/home/u") << "/x/conf/tavlik/tavlik.conf";
    QTest::newRow("unset") << QByteArray("-") << QByteArray("/home/u")
                           << "/home/u/.config/tavlik/tavlik.conf";
    QTest::newRow("empty") << QByteArray("") << QByteArray("/home/u")
                           << "/home/u/.config/tavlik/tavlik.conf";
    // A relative XDG_CONFIG_HOME is ignored like an empty one, and the folder below HOME is used.
    // Otherwise the file would depend on the current folder.
    QTest::newRow("relative") << QByteArray("conf") << QByteArray("/home/u")
                              << "/home/u/.config/tavlik/tavlik.conf";
    QTest::newRow("nothing") << QByteArray("-") << QByteArray("-") << "";
}

void TestSettings::standardFile() {
    QFETCH(QByteArray, configHome);
    QFETCH(QByteArray, home);
    QFETCH(QString, file);

    // Gives a null pointer for "-", as getenv() does for a variable that is not set. An empty
    // array gives a pointer to an empty string, so the "empty" row differs from "unset". The
    // pointer is into v and is good only while v lives.
    const auto value = [](const QByteArray& v) {
        return v == "-" ? nullptr : v.constData();
    };
    QString found;
    QString error;
    try {
        // The two values are passed in as arguments, so the test need not change the environment
        // of its own process.
        found = QString::fromStdString(StandardSettingsFile(value(configHome), value(home)));
    } catch (const SettingsError& e) {
        error = e.what();
    }
    // found stays empty when the call throws, which is what the "nothing" row expects.
    QCOMPARE(found, file);
    QCOMPARE(error.isEmpty() ? "" : error,
             file.isEmpty() ? "Cannot find the folder for your settings: neither "
                              "XDG_CONFIG_HOME nor HOME is set"
                            : "");
}

void TestSettings::loginStartEntryRunsTheArguments_data() {
    // Relative to the temporary folder, as the full path is only known when the test runs.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("the user's own file") << "args" << QStringList{"--remember", "--start"};
    QTest::newRow("a file with blanks")
        << "args" << QStringList{"--settings", "/home/me/my keys/sheet.conf", "--start"};
    // In an Exec line %f stands for a file name and is replaced or dropped by the launcher, so
    // each % has to be written in a way that gives a plain one. Backslash, quote, $ and backtick
    // need escapes of their own inside quotes.
    QTest::newRow("characters the launcher reads")
        << "args"
        << QStringList{"--settings", "/tmp/a\\b \"c\" $HOME `x` 100% %f ;|&<>*?#()=~'", "--start"};
    QTest::newRow("a program in a folder with blanks")
        << "my programs/args" << QStringList{"--remember", "--start"};
}

// The entry, run by GLib's launcher as a desktop's session runs it, gives the program exactly
// these arguments; and desktop-file-validate finds nothing wrong with it.
void TestSettings::loginStartEntryRunsTheArguments() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    const QString programPath = dir_->filePath(program);
    QVERIFY(QDir().mkpath(QFileInfo(programPath).path()));
    const QString record = dir_->filePath("record");
    // The program is a shell script that writes each argument followed by a NUL, the one character
    // that no argument can contain. It writes to record.new and renames that at the end, so that a
    // file named record is complete as soon as it exists.
    QVERIFY(
        WriteFile(programPath, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                                   record.toUtf8() + ".new'\nmv '" + record.toUtf8() + ".new' '" +
                                   record.toUtf8() + "'\n"));
    // Without the right to execute it, the launcher could not start the script.
    QVERIFY(
        QFile::setPermissions(programPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    std::vector<std::string> args;
    for (const QString& a : arguments)
        args.push_back(a.toStdString());
    const QString entry = dir_->filePath("tavlik.desktop");
    QVERIFY(
        WriteFile(entry, QByteArray::fromStdString(LoginStartEntry(PathOf(programPath), args))));

    QProcess validate;
    validate.start("desktop-file-validate", {entry});
    QVERIFY(validate.waitForFinished());
    // Nothing may be printed, so a warning that leaves the exit code at 0 fails the test too.
    QCOMPARE(validate.readAllStandardOutput() + validate.readAllStandardError(), QByteArray());
    QCOMPARE(validate.exitCode(), 0);

    QProcess launch;
    launch.start("gio", {"launch", entry});
    QVERIFY(launch.waitForFinished());
    QVERIFY2(launch.exitCode() == 0, launch.readAllStandardError().constData());
    // gio may end before the program it started has done its work, so the file is waited for
    // rather than expected at once.
    QTRY_VERIFY(QFile::exists(record));
    // "--remember", NUL, "--start", NUL splits into three parts, the last one empty.
    QStringList got = QString::fromUtf8(Contents(record)).split(QChar(0));
    got.removeLast(); // after the last argument's end
    QCOMPARE(got, arguments);
}

void TestSettings::loginStartState_data() {
    QTest::addColumn<QByteArray>("contents"); // empty: no file
    QTest::addColumn<bool>("enabled");
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("ours") << QByteArray::fromStdString(LoginStartEntry("tavlik", {"--remember"}))
                          << true;
    // Switched off in the desktop's own settings.
    QTest::newRow("hidden") << QByteArray(
                                   "[Desktop Entry]\nType=Application\nExec=tavlik\nHidden=true\n")
                            << false;
    // The blanks around = belong neither to the name nor to the value, so this still counts as
    // switched off.
    QTest::newRow("GNOME's switch off")
        << QByteArray("[Desktop Entry]\nExec=tavlik\nX-GNOME-Autostart-enabled = false\n") << false;
    QTest::newRow("hidden false") << QByteArray("[Desktop Entry]\nExec=tavlik\nHidden=false\n")
                                  << true;
}

void TestSettings::loginStartState() {
    QFETCH(QByteArray, contents);
    QFETCH(bool, enabled);
    const QString file = dir_->filePath("autostart/tavlik.desktop");
    // Without contents the autostart folder is not made either, so the "no file" row covers a
    // missing folder as well.
    if (!contents.isEmpty())
        QVERIFY(QDir().mkpath(dir_->filePath("autostart")) && WriteFile(file, contents));
    QCOMPARE(LoginStartEnabled(PathOf(file)), enabled);
}

void TestSettings::loginStartWrittenAndRemoved() {
    // When the configuration folder is given, it is used directly and the second argument does not
    // matter.
    const auto file = LoginStartFile(QFile::encodeName(dir_->path()).constData(), "/home/nobody");
    QCOMPARE(file, PathOf(dir_->filePath("autostart/tavlik.desktop")));
    QCOMPARE(LoginStartFile(nullptr, "/home/me"),
             std::filesystem::path("/home/me/.config/autostart/tavlik.desktop"));
    const std::string entry = LoginStartEntry("tavlik", {"--remember", "--start"});
    SetLoginStart(file, true, entry); // the folder is made
    QCOMPARE(ToStd(Contents(QFile::decodeName(file.c_str()))), entry);
    // Arguments without special characters are written plainly, without quotes. The line ends on
    // both sides make sure that it is the whole line.
    QVERIFY(entry.find("\nExec=tavlik --remember --start\n") != std::string::npos);
    QVERIFY(LoginStartEnabled(file));
    SetLoginStart(file, false, entry);
    QVERIFY(!std::filesystem::exists(file));
    SetLoginStart(file, false, entry); // nothing to remove is no error

    // A folder that cannot be written: the message names the file.
    QVERIFY(QDir().mkpath(dir_->filePath("autostart")));
    // Locked only now, after the steps above have written and removed the file in the same folder.
    const ReadOnlyFolder locked(dir_->filePath("autostart").toStdString());
    QVERIFY(locked.IsReadOnly());
    try {
        SetLoginStart(file, true, entry);
        // Reached only if no exception came. It ends the test at once, so that a silent failure to
        // write is not passed over.
        QFAIL("no error");
    } catch (const SettingsError& e) {
        // Only the start is compared, since what follows the colon is the reason. The full text is
        // shown if the check fails.
        QVERIFY2(std::string(e.what()).starts_with("Cannot write " + file.string() + ": "),
                 e.what());
    }
    // The failed call must not leave an entry behind that would still start the program at login.
    QVERIFY(!LoginStartEnabled(file));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file below has to be
// included because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
