/*
 * Reads a device data file through a 16384-byte block and classifies and splits the text it
 * yields. DataFileLines refills the block with fread in next_char; peek_char and word endings step
 * back one byte within that block. advance() and next_word() draw on the same block and cursor, so
 * calls to them can be mixed. The free functions work on the returned line text: section headers
 * are found by prefix through one word table, and data rows, token spans and RememberedValue share
 * convert_number, so their numbers agree.
 */
#include "datafile/data_lines.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velka {
namespace {

// A carriage return is not a delimiter; advance() has already removed it from the line.
bool is_value_delimiter(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Converts [first, last) as atof would: the longest leading number, 0 when
// there is none. `converted` tells whether any number was found. The fast
// decimal path covers every plain number; anything else (a leading '+',
// hexadecimal, overflow) goes through strtod itself.
double convert_number(const char* first, const char* last, bool* converted) {
    double value = 0.0;
    const char* p = first;
    // from_chars rejects a leading '+' and would stop after the '0' of a hexadecimal prefix, so
    // those forms go to strtod, which reads them as atof does.
    const bool plain = p < last && *p != '+' &&
                       !(last - p > 1 && (p[1] == 'x' || p[1] == 'X')) &&
                       !(last - p > 2 && p[0] == '-' && (p[2] == 'x' || p[2] == 'X'));
    if (plain) {
        // from_chars takes the longest leading number, so "1.5abc" gives 1.5; on no number or
        // overflow it reports an error and the strtod path decides.
        const auto r = std::from_chars(p, last, value);
        if (r.ec == std::errc()) {
            *converted = true;
            return value;
        }
    }
    // A token is cut to 63 characters before strtod sees it, so only that prefix is converted.
    char token[64];
    std::size_t length = static_cast<std::size_t>(last - first);
    if (length >= sizeof token) length = sizeof token - 1;
    std::memcpy(token, first, length);
    token[length] = '\0';
    char* end = nullptr;
    value = std::strtod(token, &end);
    *converted = end != token;
    return value;
}

// Copies the next token of `*cursor` (skipping leading delimiters) into
// `out` and advances the cursor past the token and one delimiter, the way
// successive strtok calls walk a line. False when no token is left.
bool next_token(const char** cursor, const char* delimiters, char* out, std::size_t capacity) {
    const char* p = *cursor;
    while (*p && std::strchr(delimiters, *p)) ++p;
    if (!*p) {
        *cursor = p;
        out[0] = '\0';
        return false;
    }
    const char* start = p;
    while (*p && !std::strchr(delimiters, *p)) ++p;
    std::size_t length = static_cast<std::size_t>(p - start);
    // The copy is cut to capacity - 1 characters, but the cursor still moves past the whole token.
    if (length >= capacity) length = capacity - 1;
    std::memcpy(out, start, length);
    out[length] = '\0';
    if (*p) ++p;
    *cursor = p;
    return true;
}

// Pairs a header word with its kind; section_header_of matches words as prefixes and section_name
// maps kinds back to words.
struct HeaderWord {
    const char* word;
    SectionHeader header;
};

// Longer words that share a beginning come first.
constexpr HeaderWord kHeaderWords[] = {
    {"FILEFORMAT1.2", SectionHeader::kFileFormat},
    {"EXTRINSIC", SectionHeader::kExtrinsic},
    {"STRUCTURE", SectionHeader::kStructure},
    {"DELAY", SectionHeader::kDelay},
    {"TEMPERATURE", SectionHeader::kTemperature},
    {"IDS_TEMP", SectionHeader::kIdsTemp},
    {"SCALE", SectionHeader::kScale},
    {"INTRINSIC_FFT_2D", SectionHeader::kFft2d},
    {"INTRINSIC_SPLINE_2D_SMOOTH", SectionHeader::kSpline2dSmooth},
    {"INTRINSIC_FFT_3D", SectionHeader::kFft3d},
    {"INTRINSIC_SPLINE_3D_SMOOTH", SectionHeader::kSpline3dSmooth},
};

}  // namespace

int DataFileLines::next_char() {
    // All buffered bytes are used up, so the block is refilled. A short or failed fread leaves
    // both counters at 0, so the next call tries to read again.
    if (block_position_ == block_length_) {
        block_length_ = static_cast<int>(std::fread(block_, 1, kBlockSize, file_));
        block_position_ = 0;
        if (block_length_ <= 0) {
            block_length_ = 0;
            return kEnd;
        }
    }
    // The cast keeps a byte of 0xFF as 255, apart from kEnd (-1).
    return static_cast<unsigned char>(block_[block_position_++]);
}

int DataFileLines::peek_char() {
    const int c = next_char();
    // Stepping back stays inside the block: even right after a refill, the byte was taken from
    // position 0.
    if (c != kEnd) --block_position_;
    return c;
}

void DataFileLines::skip_byte_order_mark() {
    started_ = true;
    static constexpr unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
    // The mark is skipped only when all three bytes are present; a lone 0xEF stays in the text.
    if (peek_char() != kMark[0]) return;
    // The block holds the first bytes of the file: look at them in place.
    if (block_length_ >= 3 && static_cast<unsigned char>(block_[1]) == kMark[1] &&
        static_cast<unsigned char>(block_[2]) == kMark[2])
        block_position_ = 3;
}

bool DataFileLines::advance() {
    if (!started_) skip_byte_order_mark();
    int length = 0;
    bool got_any = false;
    // The line is copied from the block a run at a time: up to the first line
    // end in the block or until the buffer is full.
    while (!at_end_ && length < kLineBufferSize - 1) {
        // peek_char refills an exhausted block, so `run` and `available` below always describe
        // unread bytes.
        if (peek_char() == kEnd) break;
        got_any = true;
        const char* run = block_ + block_position_;
        const int available = block_length_ - block_position_;
        const int room = kLineBufferSize - 1 - length;
        // The run is bounded by the block and by the room left in the line buffer: with 495
        // characters already taken, at most 4 more are copied.
        const int span = available < room ? available : room;
        const auto* newline = static_cast<const char*>(std::memchr(run, '\n', span));
        const int to_newline = newline ? static_cast<int>(newline - run) : span;
        // The carriage return is searched for only before the newline, so a lone CR also ends the
        // line.
        const auto* carriage = static_cast<const char*>(std::memchr(run, '\r', to_newline));
        const int n = carriage ? static_cast<int>(carriage - run) : to_newline;
        std::memcpy(text_ + length, run, static_cast<std::size_t>(n));
        length += n;
        block_position_ += n;
        // No line end in this run: either the block ran out and the loop refills it, or the buffer
        // is full and the rest of the line becomes the next line (a 600-character line gives 499,
        // then 101).
        if (n == span) continue;
        const int c = next_char();
        // CR LF is consumed as one line end; each kind of line end becomes a single '\n'.
        if (c == '\r' && peek_char() == '\n') next_char();
        text_[length++] = '\n';
        break;
    }
    text_[length] = '\0';
    // got_any stays false only at the end of the file; a last line without a line end still
    // counts.
    if (!got_any) {
        at_end_ = true;
        text_[0] = '\0';
        return false;
    }
    // Only lines read by advance are counted; next_word does not change the number.
    ++line_number_;
    return true;
}

bool DataFileLines::next_word(char* word, int capacity) {
    if (!started_) skip_byte_order_mark();
    auto is_space = [](int c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    int c;
    do {
        c = next_char();
    } while (c != kEnd && is_space(c));
    if (c == kEnd) {
        at_end_ = true;
        word[0] = '\0';
        return false;
    }
    int length = 0;
    // Words are bounded by both the caller's capacity and the 499-character line limit.
    const int limit = capacity < kLineBufferSize ? capacity - 1 : kLineBufferSize - 1;
    while (c != kEnd && !is_space(c)) {
        // NUL bytes are dropped from words.
        if (c != '\0') word[length++] = static_cast<char>(c);
        if (length == limit) break;
        c = next_char();
    }
    // The character that ended the word is given back, so that the rest of
    // the line can still be read as a line.
    if (c != kEnd && length < limit) --block_position_;
    word[length] = '\0';
    return true;
}

std::FILE* open_regular_file(const char* file, char* reason, int capacity) {
    auto fail = [&](const char* why) -> std::FILE* {
        std::snprintf(reason, static_cast<std::size_t>(capacity), "%s", why);
        return nullptr;
    };
    // The file type is checked before fopen, so fopen is never called on a pipe or device.
    if (!file || !*file) return fail("No file name given");
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec) return fail(ec.value() == ENOENT ? "No such file" : "Its status cannot be read");
    if (std::filesystem::is_directory(status)) return fail("It is a folder, not a regular file");
    if (!std::filesystem::is_regular_file(status))
        return fail("It is not a regular file (a pipe, socket or device)");
    std::FILE* f = std::fopen(file, "r");
    if (!f) return fail(std::strerror(errno));
    return f;
}

bool begins_with(const char* line, const char* word) {
    // Prefix comparison; an empty word matches every line.
    return std::strncmp(line, word, std::strlen(word)) == 0;
}

bool is_top_level_comment(const char* line) {
    const char c = line[0];
    return c == '\0' || c == '!' || c == '#' || c == ' ' || c == '\r' || c == '\n';
}

bool is_section_comment(const char* line) {
    const char c = line[0];
    return c == '\0' || c == '!' || c == '#' || c == '\r' || c == '\n';
}

bool is_blank_line(const char* line) {
    for (const char* p = line; *p; ++p)
        if (!is_value_delimiter(*p)) return false;
    return true;
}

bool is_intrinsic_header(const char* line) {
    if (!begins_with(line, "INTRINSIC")) return false;
    // Index 9 is the character just after the nine letters matched above, so "INTRINSIC_FFT_2D"
    // gives '_' and is not the table header.
    const char next = line[9];
    return next == '\0' || next == ' ' || next == '\t' || next == '#' || next == '\n';
}

namespace {

// Every header word, and so every section boundary, begins with one of these
// letters; data lines never do.
bool may_begin_header(char c) {
    return c == 'F' || c == 'E' || c == 'S' || c == 'D' || c == 'T' || c == 'I';
}

}  // namespace

SectionHeader section_header_of(const char* line) {
    if (!may_begin_header(line[0])) return SectionHeader::kNone;
    // The bare INTRINSIC header is tested first because the table holds only the INTRINSIC_ words.
    if (is_intrinsic_header(line)) return SectionHeader::kIntrinsic;
    for (const HeaderWord& h : kHeaderWords)
        if (begins_with(line, h.word)) return h.header;
    return SectionHeader::kNone;
}

const char* section_name(SectionHeader header) {
    switch (header) {
        case SectionHeader::kNone: return "";
        case SectionHeader::kIntrinsic: return "INTRINSIC";
        default: break;
    }
    for (const HeaderWord& h : kHeaderWords)
        if (h.header == header) return h.word;
    return "";
}

void split_key_line(const char* line, KeyLine& out) {
    const char* cursor = line;
    // The value is cleared first, so a line with only a key gives an empty value. For "Vth = 0.5"
    // the key is "Vth"; the value scan skips '=' and blanks and gives "0.5".
    out.value[0] = '\0';
    if (!next_token(&cursor, " \t\n#", out.key, sizeof out.key)) return;
    next_token(&cursor, "= \t\n", out.value, sizeof out.value);
}

// Every entry with the matching name is set. With a unit of 1e-12, "2.5" stores 2.5e-12; text that
// is no number stores 0.
void apply_numeric_key(const KeyLine& line, const NumericKey* keys, int count) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(line.key, keys[i].name) == 0)
            *keys[i].field = text_to_double(line.value) * keys[i].unit;
}

double text_to_double(const char* text) { return std::strtod(text, nullptr); }

void split_data_row(const char* line, int checked, DataRow& row, int wanted) {
    row.count = 0;
    row.first_text = -1;
    // Tokens past `limit` are still counted, but neither converted nor checked.
    const int limit = wanted < kMaxDataValues ? wanted : kMaxDataValues;
    for (int i = 0; i < limit; ++i) row.value[i] = 0.0;
    const char* p = line;
    while (true) {
        while (*p && is_value_delimiter(*p)) ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && !is_value_delimiter(*p)) ++p;
        const int index = row.count++;
        if (index >= limit) continue;
        bool converted = false;
        row.value[index] = convert_number(start, p, &converted);
        // A token with a leading number, such as "1.5V", counts as a number. For "1.0 abc 2" with
        // checked 3, first_text is 1.
        if (!converted && index < checked && row.first_text < 0) row.first_text = index;
    }
}

int leading_tokens(const char* line, TokenSpan* tokens, int capacity) {
    int found = 0;
    const char* p = line;
    while (found < capacity) {
        while (*p && is_value_delimiter(*p)) ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && !is_value_delimiter(*p)) ++p;
        // Spans point into `line`, so they last only while that text is unchanged.
        tokens[found++] = {start, p};
    }
    return found;
}

double token_value(TokenSpan token) {
    // An empty span stands for a missing column and gives 0 without a conversion.
    if (token.first == token.last) return 0.0;
    bool converted = false;
    return convert_number(token.first, token.last, &converted);
}

void RememberedValue::set(TokenSpan token) {
    value_ = token_value(token);
    const auto length = token.last - token.first;
    // Text of 40 or more characters is not kept (-1), so same_text never matches it and equals
    // converts instead.
    length_ = length < kKeptText ? static_cast<int>(length) : -1;
    if (length_ > 0) std::memcpy(text_, token.first, static_cast<std::size_t>(length_));
}

bool RememberedValue::same_text(TokenSpan token) const {
    // A missing column is an empty span without text to compare.
    if (length_ < 0 || token.last - token.first != length_) return false;
    return length_ == 0 || std::memcmp(text_, token.first, static_cast<std::size_t>(length_)) == 0;
}

bool RememberedValue::equals(TokenSpan token) const {
    // The same text converts to the same value, which equals the kept one
    // unless that is NaN.
    if (value_ == value_ && same_text(token)) return true;
    return token_value(token) == value_;
}

namespace {

// Walks the '='-separated pieces after the label and hands each to `take`.
template <typename Take>
int for_each_label_piece(const char* line, Take take) {
    // Text before the first '=' is skipped; a line without '=' gives no values.
    const char* p = std::strchr(line, '=');
    int found = 0;
    while (p) {
        ++p;
        const char* end = std::strchr(p, '=');
        char piece[kLineBufferSize];
        // Each piece runs to the next '=' or the line end. "Bias = 0.5 = 1.0" gives " 0.5 " and "
        // 1.0", so 0.5 and 1.0, count 2.
        std::size_t length = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (length >= sizeof piece) length = sizeof piece - 1;
        std::memcpy(piece, p, length);
        piece[length] = '\0';
        take(found++, piece);
        p = end;
    }
    return found;
}

}  // namespace

int split_label_values(const char* line, double* values, int capacity) {
    return for_each_label_piece(line, [&](int index, const char* piece) {
        // Pieces past `capacity` are counted but not stored.
        if (index < capacity) values[index] = text_to_double(piece);
    });
}

int split_label_ints(const char* line, std::int64_t* values, int capacity) {
    return for_each_label_piece(line, [&](int index, const char* piece) {
        // Base 10; a piece with no digits gives 0.
        if (index < capacity) values[index] = std::strtoll(piece, nullptr, 10);
    });
}

bool is_section_boundary(const char* line) {
    if (!may_begin_header(line[0])) return false;
    // The extra prefix test also catches lines such as "INTRINSIC_X" that match no header word.
    return section_header_of(line) != SectionHeader::kNone || begins_with(line, "INTRINSIC");
}

}  // namespace velka
