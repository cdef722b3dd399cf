#include "support/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace velka {
namespace {

MessageChannels g_channels = {nullptr, nullptr};
DiagnosticSink g_sink = nullptr;
int g_fatal_threshold = kDefaultFatalThreshold;
char g_message_buffer[kMessageBufferSize];

// The fatal path: show the message, let a person at a console read it, then
// end the process. Waiting only makes sense with a terminal on standard input;
// no shell or external command is ever started.
[[noreturn]] void stop_process() {
    std::fflush(stdout);
    if (isatty(STDIN_FILENO)) {
        std::fputs("Press Enter to continue . . .\n", stdout);
        std::fflush(stdout);
        int c;
        do {
            c = std::getchar();
        } while (c != '\n' && c != EOF);
    }
    std::exit(1);
}

const char* vformat(const char* format, va_list args) {
    std::vsnprintf(g_message_buffer, sizeof g_message_buffer, format, args);
    return g_message_buffer;
}

// Without an installed channel a message is one line of standard output.
void print_line(const char* text) {
    std::fputs(text, stdout);
    const std::size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
}

void deliver(MessageChannel channel, const char* text) {
    if (channel) channel(text);
    else print_line(text);
}

}  // namespace

void install_message_channels(MessageChannel error, MessageChannel info) {
    g_channels = MessageChannels{error, info};
}

MessageChannels installed_message_channels() { return g_channels; }

void send_error_text(const char* text) { deliver(g_channels.error, text); }

void install_error_sink(DiagnosticSink sink, int fatal_threshold) {
    g_sink = sink;
    g_fatal_threshold = fatal_threshold;
}

DiagnosticSink installed_error_sink() { return g_sink; }
int installed_fatal_threshold() { return g_fatal_threshold; }

bool report_diagnostic(const char* text, int level) {
    if (g_sink) {
        if (!g_sink(text)) std::fputs("Error in report_diagnostic\n", stdout);
    } else {
        std::fputs(text, stdout);
    }
    if (level >= g_fatal_threshold) stop_process();
    return true;
}

void send_error_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = vformat(format, args);
    va_end(args);
    deliver(g_channels.error, text);
}

void send_info_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = vformat(format, args);
    va_end(args);
    deliver(g_channels.info, text);
}

}  // namespace velka
