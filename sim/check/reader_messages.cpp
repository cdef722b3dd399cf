// The readers' messages as file:line diagnostics, and the name a misspelt key
// or section heading most likely means.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "datafile/data_lines.h"
#include "datafile/section_keys.h"

using namespace velka;

namespace sim::check {
namespace {

// These fragments must match the readers' wording exactly. kIgnoredEnd starts with the closing
// quote, so the text between a start and kIgnoredEnd is the quoted name.
constexpr const char* kUnknownKeyStart = "unknown key \"";
constexpr const char* kUnknownHeadingStart = "unknown section heading \"";
constexpr const char* kIgnoredEnd = "\" ignored.";

// Longest edit distance at which a name still counts as a likely misspelling.
constexpr int kLongestLikelyDistance = 2;

// Headings missing from this list are neither recognised by consume_section nor offered as
// suggestions.
constexpr SectionHeader kAllHeaders[] = {
    SectionHeader::kFileFormat,  SectionHeader::kExtrinsic,      SectionHeader::kStructure,
    SectionHeader::kDelay,       SectionHeader::kTemperature,    SectionHeader::kIntrinsic,
    SectionHeader::kIdsTemp,     SectionHeader::kScale,          SectionHeader::kFft2d,
    SectionHeader::kSpline2dSmooth, SectionHeader::kFft3d,       SectionHeader::kSpline3dSmooth,
};

// Dropping trailing blanks and newlines lets the ends_with(kIgnoredEnd) tests match.
std::string trim_end(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

bool consume(std::string_view& s, std::string_view prefix) {
    if (prefix.empty() || !s.starts_with(prefix)) return false;
    s.remove_prefix(prefix.size());
    return true;
}

// "<instance>: ", "<instance> : ", "<instance> :" or "<instance> " at the start.
void consume_instance(std::string_view& s, const std::string& instance) {
    // " : " is tried before " :" so that the blank after the colon is taken too, and " " comes
    // last. With instance "amp" and text "amp1: x", the rest "1: x" matches no separator and s
    // stays unchanged.
    if (instance.empty() || !s.starts_with(instance)) return;
    std::string_view rest = s.substr(instance.size());
    for (std::string_view sep : {": ", " : ", " :", " "}) {
        if (consume(rest, sep)) {
            s = rest;
            return;
        }
    }
}

SectionHeader header_named(std::string_view name) {
    for (SectionHeader h : kAllHeaders)
        if (name == section_name(h)) return h;
    return SectionHeader::kNone;
}

bool starts_with_line_number(std::string_view s) {
    return s.starts_with("line ") && s.size() > 5 && std::isdigit(static_cast<unsigned char>(s[5]));
}

// "SECTION: " at the start: a heading the readers know, or any other part of
// the file they name (a block of a function-coefficient file) when a line
// number follows.
std::string consume_section(std::string_view& s) {
    const auto colon = s.find(": ");
    if (colon == std::string_view::npos) return {};
    const std::string_view word = s.substr(0, colon);
    const std::string_view rest = s.substr(colon + 2);
    if (header_named(word) == SectionHeader::kNone && !starts_with_line_number(rest)) return {};
    s = rest;
    return std::string(word);
}

// "line <n>: " (removed) or "line <n> ..." (kept, the number taken).
long consume_line_number(std::string_view& s) {
    if (!s.starts_with("line ")) return 0;
    const std::string digits(s.substr(5, s.find_first_not_of("0123456789", 5) - 5));
    if (digits.empty()) return 0;
    const long line = std::strtol(digits.c_str(), nullptr, 10);
    std::string_view rest = s.substr(5 + digits.size());
    if (consume(rest, ": ")) s = rest;
    return line;
}

// The quoted text of an ignored-line message, empty when it is none.
std::string ignored_text(std::string_view problem, std::string_view start) {
    // 'unknown key "Rgg" ignored.' gives "Rgg". An empty quote also gives "", which callers treat
    // as no match.
    if (!problem.starts_with(start) || !problem.ends_with(kIgnoredEnd)) return {};
    problem.remove_prefix(start.size());
    problem.remove_suffix(std::string_view(kIgnoredEnd).size());
    return std::string(problem);
}

std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Edit distance with adjacent transpositions (optimal string alignment).
int edit_distance(const std::string& a, const std::string& b) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
    for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

std::optional<std::string> closest_name(const std::string& written,
                                        std::span<const char* const> known) {
    // A match that differs only in case returns the known spelling before any distance is
    // measured.
    const std::string w = fold(written);
    for (const char* k : known)
        if (w == fold(k)) return std::string(k);
    // A third of the name may be wrong, but never more than two characters.
    const int allowed =
        std::min(kLongestLikelyDistance, std::max(1, static_cast<int>(written.size()) / 3));
    std::optional<std::string> best;
    int best_distance = allowed + 1;
    for (const char* k : known) {
        const int d = edit_distance(w, fold(k));
        // The strict < keeps the earliest of equally close names in the order of known.
        if (d < best_distance) {
            best_distance = d;
            best = k;
        }
    }
    return best;
}

std::string first_word(std::string_view text) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    // '!', '#' and '=' also end the word, so "INTRINSIC=1" yields "INTRINSIC".
    const auto end = text.find_first_of(" \t!#=", start);
    return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

std::vector<const char*> all_heading_names() {
    std::vector<const char*> names;
    for (SectionHeader h : kAllHeaders) names.push_back(section_name(h));
    return names;
}

// First tries the keys of the section, then all headings. When the key holds '=', likely_name has
// returned the "name = value" form, and the message explains the missing blank instead.
std::string unknown_key_message(const std::string& key, const std::string& section) {
    std::string msg = "unknown key \"" + key + "\" ignored";
    auto suggestion = likely_name(key, section_key_names(header_named(section)));
    if (!suggestion) {
        // A heading written in the wrong case reads as a key of the section before it.
        const auto names = all_heading_names();
        if (const auto heading = likely_name(key, names))
            return msg + "; did you mean the section heading \"" + *heading + "\"?";
        return msg + ".";
    }
    if (key.find('=') != std::string::npos)
        return msg + "; it looks like \"" + *suggestion +
               "\" (a key needs a blank or tab before '=').";
    return msg + "; did you mean \"" + *suggestion + "\"?";
}

std::string unknown_heading_message(const std::string& text) {
    std::string msg = "unknown section heading \"" + text + "\" ignored";
    const auto names = all_heading_names();
    const std::string word = first_word(text);
    if (const auto suggestion = likely_name(word, names))
        return msg + "; did you mean \"" + *suggestion + "\"?";
    // A key line outside its section.
    for (SectionHeader h : kAllHeaders) {
        const auto keys = section_key_names(h);
        if (std::find(keys.begin(), keys.end(), std::string_view(word)) != keys.end())
            return msg + "; \"" + word + "\" is a key of " + section_name(h) +
                   " and belongs after that heading.";
    }
    return msg + ".";
}

}  // namespace

std::optional<std::string> likely_name(const std::string& written,
                                       std::span<const char* const> known) {
    if (written.empty()) return std::nullopt;
    const auto eq = written.find('=');
    // A leading '=' (eq == 0) falls through, so the whole text is matched as one name. "Rg=" gives
    // "Rg = ...".
    if (eq != std::string::npos && eq > 0) {
        // "Rg=1.2": the reader takes the whole text as the key.
        const auto key = closest_name(written.substr(0, eq), known);
        if (!key) return std::nullopt;
        std::string value = written.substr(eq + 1);
        return value.empty() ? *key + " = ..." : *key + " = " + value;
    }
    return closest_name(written, known);
}

bool is_ignored_line_message(const std::string& text) {
    const std::string t = trim_end(text);
    // find rather than starts_with is used, because an instance or file prefix may come before the
    // message.
    return t.ends_with(kIgnoredEnd) && (t.find(kUnknownKeyStart) != std::string::npos ||
                                        t.find(kUnknownHeadingStart) != std::string::npos);
}

Diagnostic diagnostic_from_reader_message(const std::string& text, const std::string& instance,
                                          const std::string& file, Severity severity) {
    const std::string whole = trim_end(text);
    std::string_view s = whole;
    consume_instance(s, instance);
    if (!file.empty()) consume(s, file + ": ");
    Diagnostic d;
    d.severity = severity;
    d.file = file;
    d.section = consume_section(s);
    d.line = consume_line_number(s);
    d.message = std::string(s);
    // The unknown-key and unknown-heading messages become warnings whatever severity was passed
    // in, and their text is replaced with one that carries a suggestion.
    if (const std::string key = ignored_text(s, kUnknownKeyStart); !key.empty()) {
        d.severity = Severity::kWarning;
        d.message = unknown_key_message(key, d.section);
    } else if (const std::string head = ignored_text(s, kUnknownHeadingStart); !head.empty()) {
        d.severity = Severity::kWarning;
        d.message = unknown_heading_message(head);
    }
    return d;
}

}  // namespace sim::check
