#include "support/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "host/host_interface.h"

namespace {

DiagnosticSink g_sink = nullptr;
int g_fatal_threshold = 3;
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

}  // namespace

void install_error_sink(DiagnosticSink sink, int fatal_threshold) {
    g_sink = sink;
    g_fatal_threshold = fatal_threshold;
}

DiagnosticSink installed_error_sink() { return g_sink; }
int installed_fatal_threshold() { return g_fatal_threshold; }

bool Error_Message(const char* text, int level) {
    if (g_sink) {
        if (!g_sink(text)) std::fputs("Error in Error_Message\n", stdout);
    } else {
        std::fputs(text, stdout);
    }
    if (level >= g_fatal_threshold) stop_process();
    return true;
}

const char* format_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = vformat(format, args);
    va_end(args);
    return text;
}

void send_error_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = vformat(format, args);
    va_end(args);
    send_error_to_scn(text);
}

void send_info_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = vformat(format, args);
    va_end(args);
    send_info_to_scn(text);
}
