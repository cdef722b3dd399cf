// Internal diagnostics: one reporting routine whose output channel and fatal
// level are installed at run time, and the bounded message formatting used for
// every user-visible message.
#pragma once

#include <cstddef>

// A sink takes the message text and returns true when it was delivered.
using DiagnosticSink = bool (*)(const char* text);

// Installs the sink and the fatal threshold (levels at or above it end the
// process after the report).
void install_error_sink(DiagnosticSink sink, int fatal_threshold);

// Current sink and threshold (null sink: messages go to standard output).
DiagnosticSink installed_error_sink();
int installed_fatal_threshold();

// Reports `text` through the installed sink (or standard output without one).
// Levels at or above the fatal threshold end the process with status 1.
bool Error_Message(const char* text, int level);

// Size of the shared message buffer; longer messages are cut, never overflow.
inline constexpr std::size_t kMessageBufferSize = 2048;

// printf-style formatting into the shared message buffer, then to the host's
// error or information channel.
void send_error_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void send_info_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into the shared message buffer and returns it (valid until the next
// formatting call).
const char* format_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
