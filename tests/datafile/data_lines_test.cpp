// The first pass's memory of a column's last value: the same text is the
// same value, other spellings of it compare by value, and a missing column
// (an empty span with no text behind it) compares without reading any text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "datafile/data_lines.h"

namespace velka {
namespace {

TokenSpan span(const char* text) { return {text, text + std::strlen(text)}; }

TEST(RememberedValue, TextsValuesAndMissingColumns) {
    RememberedValue kept;
    kept.set(span("-1.5"));
    EXPECT_TRUE(kept.same_text(span("-1.5")));
    EXPECT_TRUE(kept.equals(span("-1.50e0")));
    EXPECT_FALSE(kept.same_text(span("-1.50e0")));
    EXPECT_FALSE(kept.equals(span("-1.25")));
    EXPECT_FALSE(kept.equals(TokenSpan{}));

    // A row cut short (a NUL byte or the end of the line) leaves the column
    // as an empty span whose pointers are null.
    RememberedValue missing;
    missing.set(TokenSpan{});
    EXPECT_TRUE(missing.same_text(TokenSpan{}));
    EXPECT_TRUE(missing.equals(TokenSpan{}));
    EXPECT_FALSE(missing.same_text(span("0")));

    RememberedValue not_a_number;
    not_a_number.set(span("nan"));
    EXPECT_TRUE(std::isnan(not_a_number.value()));
    EXPECT_FALSE(not_a_number.equals(span("nan")));
}

}  // namespace
}  // namespace velka
