// Line-oriented reading of the device data files: the 500-byte line buffer,
// comment lines, section headers, key lines, data lines and label lines.
#pragma once

#include <cstdint>
#include <cstdio>

namespace velka {
// A physical line is read through a buffer of this size: at most 499
// characters including the newline; a longer line continues as the next one.
inline constexpr int kLineBufferSize = 500;

// Reads a text file line by line. A line ends at a newline, a carriage
// return followed by a newline, or a lone carriage return, so that files
// written on any system read alike; the line text always ends with one
// newline (except a last line without an end). Carriage returns are removed.
// A UTF-8 byte-order mark at the start of the file is skipped. Embedded NUL
// bytes end the visible line text.
class DataFileLines {
public:
    explicit DataFileLines(std::FILE* file) : file_(file) { text_[0] = '\0'; }

    // Reads the next line into text(); false (and an empty text) at the end.
    bool advance();
    const char* text() const { return text_; }
    bool at_end() const { return at_end_; }
    long line_number() const { return line_number_; }

    // Reads the next whitespace-separated word (at most 499 characters, a
    // longer word continues as the next one); false at the end of the file.
    bool next_word(char* word, int capacity);

private:
    static constexpr int kEnd = -1;
    static constexpr int kBlockSize = 16384;
    int next_char();
    int peek_char();
    void skip_byte_order_mark();

    std::FILE* file_;
    char text_[kLineBufferSize];
    bool at_end_ = false;
    bool started_ = false;
    long line_number_ = 0;
    char block_[kBlockSize];
    int block_length_ = 0;
    int block_position_ = 0;
};

// Opens a data file for reading as text. Only a regular file (after
// following links) is opened: a folder, a pipe or a device never is, so that
// a read cannot wait forever. On failure gives null and a short reason.
[[nodiscard]] std::FILE* open_regular_file(const char* file, char* reason, int capacity);

bool begins_with(const char* line, const char* word);

// Outside a section: '!', '#', blank, carriage return, newline or nothing.
bool is_top_level_comment(const char* line);
// Inside a section: '!', '#', carriage return, newline or nothing (a leading
// blank does not make a comment there).
bool is_section_comment(const char* line);
// Nothing but blanks, tabs and the line end.
bool is_blank_line(const char* line);

// The simulation file's twelve section header words.
enum class SectionHeader {
    kNone,
    kFileFormat,
    kExtrinsic,
    kStructure,
    kDelay,
    kTemperature,
    kIntrinsic,  // the table header: the single word INTRINSIC
    kIdsTemp,
    kScale,
    kFft2d,
    kSpline2dSmooth,
    kFft3d,
    kSpline3dSmooth,
};

// Which header the line begins with (kNone for a data or key line). A line
// that begins with "INTRINSIC" but is none of the INTRINSIC_ headers and has
// more than the single word is kNone as well.
SectionHeader section_header_of(const char* line);
// The table header: first token exactly "INTRINSIC", whatever follows after a
// blank, tab or '#' and whatever the line end.
bool is_intrinsic_header(const char* line);
const char* section_name(SectionHeader header);

// Key line: the key is the first token (delimiters blank, tab, newline, '#'),
// the value the next token (delimiters '=', blank, tab, newline). Either may
// come back empty. Both are cut to the given capacities.
struct KeyLine {
    char key[kLineBufferSize];
    char value[kLineBufferSize];
};
void split_key_line(const char* line, KeyLine& out);

// A numeric key of a section: its name, the field it sets and the factor
// that converts the unit written in the file.
struct NumericKey {
    const char* name;
    double* field;
    double unit;
};

// Sets the field of the key that the line names (an unknown key is ignored).
void apply_numeric_key(const KeyLine& line, const NumericKey* keys, int count);
template <int N>
void apply_numeric_key(const KeyLine& line, const NumericKey (&keys)[N]) {
    apply_numeric_key(line, keys, N);
}

// Conversions as the data files define them: leading white space, sign,
// digits, decimal point, exponent; conversion stops at the first other
// character; text that is no number gives 0.
double text_to_double(const char* text);

// A data line split into numbers (delimiters blank, tab, newline).
inline constexpr int kMaxDataValues = 24;
struct DataRow {
    int count = 0;                    // tokens on the line (all of them)
    double value[kMaxDataValues] = {};  // the first kMaxDataValues, 0 where absent
    int first_text = -1;              // index of the first token that is no number, -1 none
};
// Splits the line; only the first `checked` tokens are tested for being
// numbers, only the first `wanted` are converted (the rest are counted).
void split_data_row(const char* line, int checked, DataRow& row, int wanted = kMaxDataValues);

// The leading tokens of a data line as spans of its text (delimiters blank,
// tab, newline), for the first pass, which looks at a few columns and
// converts only what it must. Gives how many were found, at most `capacity`.
struct TokenSpan {
    const char* first = nullptr;
    const char* last = nullptr;  // one past the token's end
};
int leading_tokens(const char* line, TokenSpan* tokens, int capacity);
// The number a token stands for, converted as split_data_row converts it (0
// for an empty span or a token that is no number).
double token_value(TokenSpan token);

// A column value kept with its text, so that a later token with the same
// text is known to be equal without converting it again.
class RememberedValue {
public:
    void set(TokenSpan token);
    double value() const { return value_; }
    // Whether the token's value equals the kept one (NaN equals nothing).
    bool equals(TokenSpan token) const;
    // The token has exactly the kept text (any comparison of it then comes
    // out as that of the kept value).
    bool same_text(TokenSpan token) const;

private:
    static constexpr int kKeptText = 40;
    char text_[kKeptText] = {};
    int length_ = -1;  // -1: the text was too long to keep
    double value_ = 0.0;
};

// Label line "free text = a = b ...": text up to the first '=' is ignored and
// each value ends at the next '=' or the end of the line. Returns the number
// of values found; stores at most `capacity`.
int split_label_values(const char* line, double* values, int capacity);
int split_label_ints(const char* line, std::int64_t* values, int capacity);

// A line that ends a section: any header word, or any line that begins with
// "INTRINSIC".
bool is_section_boundary(const char* line);

}  // namespace velka
