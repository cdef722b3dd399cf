// Diagnostics and user messages of the model.
//
// Two kinds of output leave this layer:
//   * user messages (send_error_message, send_info_message) go to the error
//     and information channels that the embedding program installs; before it
//     does, both go to standard output;
//   * internal diagnostics (report_diagnostic) go to the installed diagnostic
//     sink (standard output without one); levels at or above the installed
//     fatal threshold end the process. Only broken internal invariants may
//     report at such a level, never anything a data file, a cache or an
//     instance parameter can cause.
#pragma once

#include <cstddef>

namespace velka {
// A message channel takes one complete message.
using MessageChannel = void (*)(const char* text);

struct MessageChannels {
    MessageChannel error;  // null: standard output
    MessageChannel info;   // null: standard output
};

// Installs the channels of the user messages (null: standard output).
void install_message_channels(MessageChannel error, MessageChannel info);
MessageChannels installed_message_channels();

// Delivers an already formatted text on the error channel.
void send_error_text(const char* text);

// A sink takes the diagnostic text and returns true when it was delivered.
using DiagnosticSink = bool (*)(const char* text);

// Levels of internal diagnostics: a notice is reported and the caller goes on
// (or fails what it was doing); a broken invariant ends the process under
// the default threshold.
inline constexpr int kDiagnosticNotice = 2;
inline constexpr int kDiagnosticInvariant = 3;
inline constexpr int kDefaultFatalThreshold = kDiagnosticInvariant;

// Installs the sink and the fatal threshold (levels at or above it end the
// process after the report).
void install_error_sink(DiagnosticSink sink, int fatal_threshold);

// Current sink and threshold (null sink: diagnostics go to standard output).
DiagnosticSink installed_error_sink();
int installed_fatal_threshold();

// Reports `text` through the installed sink (or standard output without one).
// Levels at or above the fatal threshold end the process with status 1.
bool report_diagnostic(const char* text, int level);

// Size of the shared message buffer; longer messages are cut, never overflow.
inline constexpr std::size_t kMessageBufferSize = 2048;

// printf-style formatting into the shared message buffer, then to the error
// or information channel.
void send_error_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void send_info_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velka
