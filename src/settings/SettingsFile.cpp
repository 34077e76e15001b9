/*
 * Reads Tavlik's settings from an INI file and writes them back without losing the lines it does
 * not understand. Read parses the text into document_, then an EntryReader picks out the known
 * entries and gathers the problems by line. Write checks the new values, sets them in a copy of
 * that document and replaces the file, so a Read should come before the first Write on an existing
 * file. The lines left out and the foreign encoding found by Read decide what Write, WriteRefusal
 * and LeftOutAtWrite later do or say.
 */
#include "SettingsFile.h"

#include "AtomicFile.h"
#include "Utf8.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MaxValueLength = 255;
// Far beyond any settings file: a bigger one is something else, not to be read into memory.
constexpr std::size_t MaxFileSize = 1 << 20;
constexpr std::string_view KeysSection = "Keys";
constexpr std::string_view CommunicationsSection = "Communications";

// Written at the top of a new file, for the person who opens it.
constexpr std::string_view Preamble =
    "# Tavlik's settings, written by Tavlik at each OK in Communications or Define Keys.\n"
    "# The file is UTF-8. A value in double quotes may hold \\\" \\\\ \\n \\r \\t and \\xHH (the\n"
    "# character U+00HH). Key strings: at most 255 characters, all of them Latin-1.\n"
    "# Lines starting with ; or # are comments. See man tavlik.\n"
    "\n";

// Ports count from 0 in the program and from 1 in the file: port 0 is Com1. The same name serves
// as a value of Port and as the entry holding that port's device.
std::string PortName(int port) {
    return "Com" + std::to_string(port + 1);
}

// Reading and writing both take the rate from here, so the number written is one that
// ReadCommunications recognises.
int RateOf(int rateChoice) {
    return BaudRateOf(LineParamsForRate(rateChoice, 0));
}

// What is wrong with a device name, empty when nothing.
std::string DeviceProblem(std::string_view utf8) {
    // Decoded first so that the limit counts characters, not bytes: 255 two-byte letters pass
    // although they take 510 bytes.
    const std::optional<std::u32string> text = DecodeUtf8(utf8);
    if (!text || text->empty())
        return "the device name is empty";
    if (text->size() > MaxValueLength)
        return "the device name is longer than 255 characters";
    return {};
}

// The file's text; nothing, with the reason among problems (none for a missing file), when
// it cannot be read.
std::optional<std::string> ReadText(const fs::path& path, std::vector<std::string>& problems) {
    try {
        return ReadWholeFile(path, MaxFileSize);
    } catch (const UnsuitableFile& e) {
        problems.push_back(std::string("the file cannot be read: ") + e.what());
    } catch (const std::system_error& e) {
        // Comparing with std::errc goes by the portable meaning of the error, whatever number the
        // platform gives it.
        if (e.code() == std::errc::file_too_large)
            problems.push_back("the file is larger than 1 MiB, too large to be a settings file");
        else if (e.code() != std::errc::no_such_file_or_directory)
            problems.push_back("the file cannot be read: " + e.code().message());
    }
    return std::nullopt;
}

// The name of the encoding a file's byte-order mark stands for, when it is one Tavlik does not
// read; empty otherwise.
std::string_view ForeignEncoding(std::string_view text) {
    // UTF-32 first: its little-endian mark begins with UTF-16's.
    if (text.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
        text.starts_with(std::string_view("\0\0\xFE\xFF", 4)))
        return "UTF-32";
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
        return "UTF-16";
    return {};
}

// "line 3", "lines 3 and 5", "lines 3, 5 and 8".
std::string LinesNamed(const std::vector<int>& lines) {
    std::string text = lines.size() == 1 ? "line " : "lines ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += i + 1 == lines.size() ? " and " : ", ";
        text += std::to_string(lines[i]);
    }
    return text;
}

// Reads the entries of a parsed file, noting by line what cannot be used.
class EntryReader {
public:
    explicit EntryReader(const IniDocument& document) : document_(document) {}

    // Something wrong on a line, with the entry it concerns (may be empty).
    void Problem(int line, std::string_view entry, std::string_view message) {
        std::string text = "line " + std::to_string(line);
        if (!entry.empty())
            text += ", " + std::string(entry);
        problems_.emplace_back(line, text + ": " + std::string(message));
    }

    // A known entry's value, when present once and readable. Given more than once, it is not
    // clear which the user meant: neither is used.
    std::optional<std::string> Value(std::string_view section, const std::string& name) {
        const std::vector<IniEntry> entries = document_.FindAll(section, name);
        if (entries.empty())
            return std::nullopt;
        if (entries.size() > 1) {
            for (std::size_t i = 1; i < entries.size(); ++i)
                Problem(entries[i].line, name,
                        "given more than once, also on line " + std::to_string(entries[0].line));
            return std::nullopt;
        }
        std::string error;
        std::optional<std::string> value = ParseIniValue(entries[0].raw, error);
        if (!value)
            Problem(entries[0].line, name, error);
        return value;
    }

    // A value that Value gave but that cannot be used.
    void Unusable(std::string_view section, const std::string& name, std::string_view message) {
        // Call this only after Value returned a value for the same entry: that proves there is
        // exactly one, and front() on an empty list would be undefined.
        Problem(document_.FindAll(section, name).front().line, name, message);
    }

    // The problems in the order of their lines.
    std::vector<std::string> Problems() {
        // Problems arrive with the parse errors first and then in the order the entries are looked
        // up, not in file order. The stable sort keeps those of one line in the order they were
        // noted.
        std::stable_sort(problems_.begin(), problems_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> texts;
        // The texts are moved out, so this is to be called once, when all reading is done.
        for (auto& [line, text] : problems_)
            texts.push_back(std::move(text));
        return texts;
    }

private:
    // A reference, not a copy: the document must outlive the reader and stay unchanged while the
    // reader is in use.
    const IniDocument& document_;
    std::vector<std::pair<int, std::string>> problems_;
};

// Fills the key strings and Emu48 mode. An entry that is absent or unusable leaves its setting
// empty, and the loop goes on, so one bad key does not cost the user the others.
void ReadKeys(EntryReader& reader, Settings& settings) {
    for (std::size_t i = 0; i < KeySlots.size(); ++i) {
        const std::string name(KeySlots[i].name);
        const std::optional<std::string> text = reader.Value(KeysSection, name);
        if (!text)
            continue;
        const std::u32string characters = DecodeUtf8(*text).value_or(U"");
        if (characters.size() > MaxValueLength) {
            reader.Unusable(KeysSection, name, "the key string is longer than 255 characters");
        } else if (std::any_of(characters.begin(), characters.end(),
                               [](char32_t c) { return c > 0xFF; })) {
            reader.Unusable(KeysSection, name, "the key string has characters outside Latin-1");
        } else {
            // Every character is at most 0xFF here, so each fits one byte: U+00E9 becomes the byte
            // E9. An empty key string is still a set value, distinct from an absent entry.
            settings.keys[i] = std::string(characters.begin(), characters.end());
        }
    }
    if (const auto emu48 = reader.Value(KeysSection, "Emu48")) {
        if (AsciiLower(*emu48) == "on" || AsciiLower(*emu48) == "off")
            settings.emu48 = AsciiLower(*emu48) == "on";
        else
            reader.Unusable(KeysSection, "Emu48", "must be on or off");
    }
}

void ReadCommunications(EntryReader& reader, Settings& settings) {
    if (const auto port = reader.Value(CommunicationsSection, "Port")) {
        // Compared with the very names PortName writes, in any ASCII case, so "com2" gives port 1.
        for (int i = 0; i < PortCount; ++i)
            if (AsciiLower(*port) == AsciiLower(PortName(i)))
                settings.port = i;
        // This tests whether a port was set, not its number: port 0, Com1, counts as found.
        if (!settings.port)
            reader.Unusable(CommunicationsSection, "Port", "must be Com1, Com2, Com3 or Com4");
    }
    if (const auto rate = reader.Value(CommunicationsSection, "Rate")) {
        // The text must match exactly: "9600" gives choice 3, while "09600" matches none and is
        // reported.
        for (int choice = 0; choice < 4; ++choice)
            if (*rate == std::to_string(RateOf(choice)))
                settings.rateChoice = choice;
        if (!settings.rateChoice)
            reader.Unusable(CommunicationsSection, "Rate", "must be 1200, 2400, 4800 or 9600");
    }
    // The device entries are read whatever Port says, so the devices of ports not in use are kept
    // as well.
    for (int i = 0; i < PortCount; ++i) {
        const std::string name = PortName(i);
        if (const auto device = reader.Value(CommunicationsSection, name)) {
            if (const std::string wrong = DeviceProblem(*device); !wrong.empty())
                reader.Unusable(CommunicationsSection, name, wrong);
            else
                settings.devices[i] = *device;
        }
    }
    if (const auto start = reader.Value(CommunicationsSection, "StartRelaying")) {
        if (AsciiLower(*start) == "on" || AsciiLower(*start) == "off")
            settings.startRelaying = AsciiLower(*start) == "on";
        else
            reader.Unusable(CommunicationsSection, "StartRelaying", "must be on or off");
    }
}

} // namespace

SettingsFile::SettingsFile(fs::path path, bool createFolder)
    : path_(std::move(path)), createFolder_(createFolder) {}

Settings SettingsFile::Read() {
    Settings settings;
    // Everything left from an earlier read is cleared first; a stale foreign_ would make Write
    // refuse a file since saved as UTF-8.
    problems_.clear();
    leftOut_.clear();
    leftOutNotUtf8_ = false;
    foreign_.clear();
    document_ = {};
    const std::optional<std::string> text = ReadText(path_, problems_);
    // document_ is still empty here, so a Write after a missing file starts from the preamble.
    if (!text)
        return settings;
    // Read as UTF-8, such a file would be a line of NULs and stray bytes; written over, the
    // user's text would be lost.
    if (const std::string_view encoding = ForeignEncoding(*text); !encoding.empty()) {
        // Remembered beyond this call: it is what makes Write and WriteRefusal turn the file down.
        foreign_ = encoding;
        problems_.push_back("the file is " + foreign_ +
                            " text, which Tavlik does not read: save it as UTF-8");
        return settings;
    }

    std::vector<IniError> errors;
    // The document must be in place before the reader is made, since the reader refers to it.
    document_ = IniDocument::Parse(*text, errors);
    EntryReader reader(document_);
    for (const IniError& error : errors) {
        // Parse errors go through the reader too, so that they are sorted together with the
        // problems of single entries.
        reader.Problem(error.line, error.entry, error.message);
        leftOut_.push_back(error.line);
        // Once set it stays set: one line that is not UTF-8 is enough for LeftOutAtWrite to add
        // its advice.
        leftOutNotUtf8_ = leftOutNotUtf8_ || error.message == NotUtf8;
    }
    ReadKeys(reader, settings);
    ReadCommunications(reader, settings);
    // Nothing is lost by the assignment: the paths on which ReadText or the encoding check noted a
    // problem have already returned.
    problems_ = reader.Problems();
    return settings;
}

// Works in three stages: check all values, change a copy of the document, then replace the file. A
// value that is refused therefore stops the write before the folder or the file is touched.
void SettingsFile::Write(const Settings& settings) {
    const std::string cannot = "Cannot save the settings to " + path_.string() + ": ";
    if (!foreign_.empty())
        throw SettingsError(cannot + ForeignRefusal());
    // Nothing is written that would not read back.
    for (std::size_t i = 0; i < KeySlots.size(); ++i)
        if (settings.keys[i] && settings.keys[i]->size() > MaxValueLength)
            throw SettingsError(cannot + std::string(KeySlots[i].name) +
                                ": the key string is longer than 255 characters");
    for (int i = 0; i < PortCount; ++i)
        if (settings.devices[i])
            if (const std::string wrong = DeviceProblem(*settings.devices[i]); !wrong.empty())
                throw SettingsError(cannot + PortName(i) + ": " + wrong);

    // A copy, so that a failed write leaves document_ as it was and a later attempt starts from
    // the same text.
    IniDocument updated = document_;
    // Only a document without text gets the preamble; a file that already has lines keeps its own
    // beginning.
    if (updated.Text().empty()) {
        std::vector<IniError> none;
        updated = IniDocument::Parse(Preamble, none);
    }
    // Only settings that are present are set; for an empty one, a line already in the document
    // stays as it is. Latin1ToUtf8 undoes the narrowing in ReadKeys, so the byte E9 is written as
    // C3 A9.
    for (std::size_t i = 0; i < KeySlots.size(); ++i)
        if (settings.keys[i])
            updated.Set(KeysSection, KeySlots[i].name, Latin1ToUtf8(*settings.keys[i]));
    if (settings.emu48)
        updated.Set(KeysSection, "Emu48", *settings.emu48 ? "on" : "off");
    if (settings.port)
        updated.Set(CommunicationsSection, "Port", PortName(*settings.port));
    if (settings.rateChoice)
        updated.Set(CommunicationsSection, "Rate", std::to_string(RateOf(*settings.rateChoice)));
    for (int i = 0; i < PortCount; ++i)
        if (settings.devices[i])
            updated.Set(CommunicationsSection, PortName(i), *settings.devices[i]);
    if (settings.startRelaying)
        updated.Set(CommunicationsSection, "StartRelaying", *settings.startRelaying ? "on" : "off");

    try {
        // A bare file name has no parent path, and so no folder to make.
        if (createFolder_ && path_.has_parent_path())
            CreateFolders(path_.parent_path());
        ReplaceFileContents(path_, updated.Text());
    } catch (const UnsuitableFile& e) {
        throw SettingsError(cannot + e.what());
    } catch (const std::system_error& e) {
        throw SettingsError(cannot + e.code().message());
    }
    // Reached only once the file is replaced: from here on document_ matches the disk, and the
    // next Write builds on it.
    document_ = std::move(updated);
    leftOut_.clear(); // gone now
    leftOutNotUtf8_ = false;
}

// Makes the checks that do not depend on the settings, without writing. The encoding comes first,
// as Write also tests it before the disk.
std::string SettingsFile::WriteRefusal() const {
    if (!foreign_.empty())
        return ForeignRefusal();
    try {
        CheckReplaceable(path_);
    } catch (const UnsuitableFile& e) {
        return e.what();
    } catch (const std::system_error& e) {
        return e.code().message();
    }
    return {};
}

// Means something only while foreign_ is not empty. Write puts its own "Cannot save" beginning
// before this text, and WriteRefusal returns it bare.
std::string SettingsFile::ForeignRefusal() const {
    return "the file is " + foreign_ + " text, which Tavlik does not write over: save it as UTF-8";
}

std::string SettingsFile::LeftOutAtWrite() const {
    if (leftOut_.empty())
        return {};
    std::string text =
        "OK then writes the file without " + LinesNamed(leftOut_) + ", which cannot be read";
    if (leftOutNotUtf8_)
        text += std::string("; to keep ") + (leftOut_.size() == 1 ? "it" : "them") +
                ", quit Tavlik, save the file as UTF-8 and start Tavlik again";
    return text;
}

fs::path StandardSettingsFile(const char* configHome, const char* home) {
    fs::path folder;
    // An empty path is not absolute, so an empty XDG_CONFIG_HOME falls through to HOME just as a
    // relative one does. The null test must come first, since a path cannot be built from null.
    if (configHome != nullptr && fs::path(configHome).is_absolute())
        folder = configHome;
    else if (home != nullptr && *home != '\0')
        folder = fs::path(home) / ".config";
    else
        throw SettingsError("Cannot find the folder for your settings: neither XDG_CONFIG_HOME "
                            "nor HOME is set");
    return folder / "tavlik" / "tavlik.conf";
}

fs::path StandardSettingsFile() {
#ifdef _WIN32
    // The wide form keeps folder names with characters outside the narrow code page intact.
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (appData == nullptr || *appData == L'\0')
        throw SettingsError("Cannot find the folder for your settings: APPDATA is not set");
    return fs::path(appData) / "Tavlik" / "tavlik.conf";
#else
    return StandardSettingsFile(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
#endif
}
