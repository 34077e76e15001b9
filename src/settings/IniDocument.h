// An INI text as a person reads and edits it: `[section]` headers, `name = value` entries,
// comments (lines starting with ; or #) and blank lines. Every line is kept as it was read,
// so that writing the document back changes only the entries that were set.
//
// Values are UTF-8. A value is written as it is unless it would not read back the same: then
// it goes in double quotes, inside which \\ \" \n \r \t and \xHH (the character U+00HH) are
// escapes. Names of sections and entries match without regard to ASCII case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The message of a line that is not UTF-8 text.
inline constexpr std::string_view NotUtf8 = "not UTF-8 text";

// A line that could not be read. It is left out of the document.
struct IniError {
    int line = 0;      // counted from 1
    std::string entry; // the entry's name when the line has one
    std::string message;
};

// An entry as read: the text after its "=", still to be read with ParseIniValue.
struct IniEntry {
    std::string_view raw;
    int line = 0; // 0 for an entry set since the text was read
};

class IniDocument {
public:
    // Reads a text, accepting a UTF-8 byte-order mark and CR LF line ends (every CR before a
    // line end is taken for part of it, as left by converting line ends twice). An entry given
    // more than once in a section keeps every line, for the reader to decide; an entry before
    // the first section header is an error.
    static IniDocument Parse(std::string_view text, std::vector<IniError>& errors);

    // Every line of the entry, in the order of the text.
    std::vector<IniEntry> FindAll(std::string_view section, std::string_view name) const;

    // Gives the entry this value, in place of its first line (its other lines go), adding it
    // after the section's last entry (and the section at the end) when absent.
    void Set(std::string_view section, std::string_view name, std::string_view value);

    // The whole text, each line ended by "\n".
    std::string Text() const;

private:
    struct Line {
        std::string text; // without its line end
        std::string name; // the entry's name; empty for a comment or a blank line
        std::string raw;  // the entry's text after "="
        int number = 0;
    };
    struct Section {
        std::string name;
        std::string header; // the header line; empty for the part before the first header
        std::vector<Line> lines;
    };

    Section& SectionNamed(std::string_view name);

    std::vector<Section> sections_{Section{}};
};

// The text to write after "name = " for a value (UTF-8).
std::string FormatIniValue(std::string_view value);

// The value that an entry's text after "=" stands for, blanks around it ignored; null with a
// message in error when the text cannot be read.
std::optional<std::string> ParseIniValue(std::string_view raw, std::string& error);
