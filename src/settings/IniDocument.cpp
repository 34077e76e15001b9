/*
 * Turns INI text into a list of sections holding lines, finds and changes entries there, and joins
 * the lines into text again. The first element of sections_ holds what precedes any header; it is
 * always present, and searches for a named section pass over it. Values stay encoded inside the
 * document: Set stores what FormatIniValue returns, and what FindAll yields is meant for
 * ParseIniValue, so those two must remain inverses. Parse records a bad line and goes on, while
 * FormatIniValue throws on bad UTF-8.
 */
#include "IniDocument.h"

#include "Utf8.h"

#include <algorithm>
#include <stdexcept>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Returns a view into the same characters, so the result lives no longer than the text passed in.
// Text made only of blanks gives an empty view.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Only A to Z are folded; other bytes must match exactly, so accented letters differ by case. The
// sizes are compared first because std::equal reads as many characters from b as a has.
bool SameName(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// Covers the C0 controls, DEL and the C1 controls. All of them lie below 0x100, so two hexadecimal
// digits are enough to escape one.
bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Characters that a reader of INI files may take for syntax: a value holding one is quoted.
bool IsSyntax(char32_t c) {
    return c == ';' || c == '#' || c == '=' || c == '\\' || c == '"' || c == '[' || c == ']';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Errors are appended to what the vector already holds. Rejected lines are counted too, so the
// numbers match the text as the user sees it.
IniDocument IniDocument::Parse(std::string_view text, std::vector<IniError>& errors) {
    IniDocument document;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    Section* section = &document.sections_.front();
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        // CRs before the line end are what is left of CR LF line ends, once or more (a file
        // converted twice): never part of a value, where one would be a hidden Enter.
        while (line.ends_with('\r'))
            line.remove_suffix(1);

        // Checked before the line is taken apart, so names and raw values in the document are
        // valid UTF-8.
        if (!DecodeUtf8(line)) {
            errors.push_back({number, "", std::string(NotUtf8)});
            continue;
        }
        const std::string_view content = Trim(line);
        if (content.empty() || content.front() == ';' || content.front() == '#') {
            section->lines.push_back({std::string(line), "", "", number});
            continue;
        }
        if (content.front() == '[') {
            // The size test keeps size() - 2 from wrapping round for a lone "[".
            const std::string_view name =
                content.size() < 2 ? "" : Trim(content.substr(1, content.size() - 2));
            if (content.size() < 2 || content.back() != ']')
                errors.push_back({number, "", "a section header must end with ]"});
            else if (name.empty())
                errors.push_back({number, "", "the section has no name"});
            else {
                // SectionNamed may grow sections_ and move its elements, so the pointer is taken
                // anew from its result. The header is empty only for a section just made: a later
                // [main] after [Main] keeps the first header, and its entries join that section.
                section = &document.SectionNamed(name);
                if (section->header.empty())
                    section->header = line;
            }
            continue;
        }
        // The first "=" divides the line, so "a = b=c" has the name "a" and the raw text " b=c".
        const std::size_t equals = content.find('=');
        if (equals == std::string_view::npos) {
            errors.push_back(
                {number, "", "not an entry (name = value), a section ([name]) or a comment"});
            continue;
        }
        const std::string_view name = Trim(content.substr(0, equals));
        if (name.empty()) {
            errors.push_back({number, "", "the entry has no name"});
            continue;
        }
        if (section == &document.sections_.front()) {
            // Every entry belongs to a section; one before the first is a mistake to show.
            errors.push_back({number, std::string(name), "an entry before the first [section]"});
            continue;
        }
        section->lines.push_back({std::string(line), std::string(name),
                                  std::string(content.substr(equals + 1)), number});
    }
    return document;
}

// Adding a section may invalidate references and pointers to the others. The new one has no header
// yet; the caller must fill it in, since FindAll and Text skip an empty header.
IniDocument::Section& IniDocument::SectionNamed(std::string_view name) {
    const auto it = std::find_if(sections_.begin() + 1, sections_.end(),
                                 [&](const Section& s) { return SameName(s.name, name); });
    if (it != sections_.end())
        return *it;
    return sections_.emplace_back(Section{std::string(name), "", {}});
}

// The entries hold views into the document's own strings: they must not be used after a Set or
// once the document is gone. A missing section or entry gives an empty vector.
std::vector<IniEntry> IniDocument::FindAll(std::string_view section, std::string_view name) const {
    std::vector<IniEntry> entries;
    for (const Section& s : sections_)
        if (!s.header.empty() && SameName(s.name, section))
            for (const Line& line : s.lines)
                if (SameName(line.name, name))
                    entries.push_back({line.raw, line.number});
    return entries;
}

void IniDocument::Set(std::string_view section, std::string_view name, std::string_view value) {
    // Encoded before anything is touched, so a value that is not UTF-8 throws and leaves the
    // document unchanged.
    const std::string raw = FormatIniValue(value);
    auto it = std::find_if(sections_.begin() + 1, sections_.end(),
                           [&](const Section& s) { return SameName(s.name, section); });
    if (it == sections_.end()) {
        // A blank line between sections, for the reader.
        const Section& last = sections_.back();
        if (!last.lines.empty() && !Trim(last.lines.back().text).empty())
            sections_.back().lines.push_back({});
        std::string header("[");
        header.append(section).append("]");
        sections_.push_back({std::string(section), header, {}});
        // push_back may have moved the sections, so the old iterator cannot be used.
        it = sections_.end() - 1;
    }
    std::vector<Line>& lines = it->lines;
    const auto entry = std::find_if(lines.begin(), lines.end(),
                                    [&](const Line& l) { return SameName(l.name, name); });
    // The name keeps the spelling it has in the text, not the caller's. Later duplicates go, so
    // that the new value is the only one FindAll returns.
    if (entry != lines.end()) {
        *entry = {entry->name + " = " + raw, entry->name, raw, 0};
        lines.erase(std::remove_if(entry + 1, lines.end(),
                                   [&](const Line& l) { return SameName(l.name, name); }),
                    lines.end());
        return;
    }
    // base() of the reverse iterator points just behind the entry found. With "a = 1", "b = 2" and
    // a blank line, the new entry goes before the blank line; with no entries it goes directly
    // below the header.
    const auto lastEntry =
        std::find_if(lines.rbegin(), lines.rend(), [](const Line& l) { return !l.name.empty(); });
    lines.insert(lastEntry.base(), {std::string(name) + " = " + raw, std::string(name), raw, 0});
}

std::string IniDocument::Text() const {
    std::string text;
    for (const Section& section : sections_) {
        if (!section.header.empty())
            text += section.header + "\n";
        for (const Line& line : section.lines)
            text += line.text + "\n";
    }
    return text;
}

std::string FormatIniValue(std::string_view value) {
    const std::optional<std::u32string> text = DecodeUtf8(value);
    if (!text)
        throw std::invalid_argument("an INI value must be UTF-8 text");
    // Blanks at either end need quotes because ParseIniValue trims them, and an empty value is
    // written as "". The decoded text is tested for emptiness first, so front() and back() are
    // valid.
    const bool bare = !text->empty() && !IsBlank(value.front()) && !IsBlank(value.back()) &&
                      std::none_of(text->begin(), text->end(),
                                   [](char32_t c) { return IsControl(c) || IsSyntax(c); });
    if (bare)
        return std::string(value);

    std::string quoted = "\"";
    for (const char32_t c : *text) {
        switch (c) {
        case '\\':
            quoted += "\\\\";
            break;
        case '"':
            quoted += "\\\"";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            // U+0085 becomes \x85: c >> 4 gives 8 and c & 0xF gives 5. IsControl keeps c at 0x9F
            // or below, so both indexes stay within hex.
            if (IsControl(c)) {
                static constexpr char hex[] = "0123456789ABCDEF";
                quoted += "\\x";
                quoted += hex[c >> 4];
                quoted += hex[c & 0xF];
            } else {
                AppendUtf8(quoted, c);
            }
        }
    }
    return quoted + "\"";
}

// Without an opening quote the text is taken literally, backslashes included, so C:\temp needs no
// escapes when typed by hand. The error string is written only on failure.
std::optional<std::string> ParseIniValue(std::string_view raw, std::string& error) {
    raw = Trim(raw);
    if (!raw.starts_with('"'))
        return std::string(raw);

    std::string value;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
            if (i + 1 != raw.size()) {
                error = "text after the closing quote";
                return std::nullopt;
            }
            return value;
        }
        // Bytes of multi-byte characters are copied one at a time; in UTF-8 none of them can equal
        // a quote or a backslash.
        if (c != '\\') {
            value += c;
            continue;
        }
        // A backslash at the very end leaves the loop, and is reported as a missing closing quote.
        if (++i == raw.size())
            break;
        switch (raw[i]) {
        case '\\':
        case '"':
            value += raw[i];
            break;
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'x': {
            // The bounds tests make a cut-off escape such as \x4 fail as a bad digit does. For
            // \x41 the digits 4 and 1 give 65, the letter A.
            const int high = i + 1 < raw.size() ? HexDigit(raw[i + 1]) : -1;
            const int low = i + 2 < raw.size() ? HexDigit(raw[i + 2]) : -1;
            if (high < 0 || low < 0) {
                error = "\\x must be followed by two hexadecimal digits";
                return std::nullopt;
            }
            AppendUtf8(value, static_cast<char32_t>(high * 16 + low));
            // Steps over the two digits; the loop's own ++i then passes the last of them.
            i += 2;
            break;
        }
        default:
            // The character is quoted only if it is printable ASCII, so the message never contains
            // part of a multi-byte character.
            error = raw[i] > ' ' && raw[i] < 0x7F ? std::string("unknown escape \\") + raw[i]
                                                  : std::string("unknown escape");
            return std::nullopt;
        }
    }
    error = "no closing quote";
    return std::nullopt;
}
