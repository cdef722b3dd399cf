/*
 * Tests the diagnostics layer. report_diagnostic sends text to an installed sink below a level
 * threshold and ends the process at or above it. The message functions format and bound their text
 * and deliver it to installed channels, or to standard output when none are installed.
 */
#include "support/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "substitute_host.h"

using namespace velka;

namespace {

std::string g_seen;
// Keeps every text it is given and reports success, so a test can check both delivery and the
// return value.
bool collecting_sink(const char* text) {
    g_seen += text;
    return true;
}
// A sink that reports failure, which makes report_diagnostic print its own error line.
bool refusing_sink(const char*) { return false; }

TEST(Diagnostics, SinkReceivesBelowThresholdAndReturnsTrue) {
    g_seen.clear();
    install_error_sink(collecting_sink, 3);
    EXPECT_TRUE(report_diagnostic("x", 2));
    EXPECT_EQ(g_seen, "x");
    install_error_sink(nullptr, 3);
}

TEST(Diagnostics, WithoutSinkTextGoesToStandardOutput) {
    install_error_sink(nullptr, 3);
    testing::internal::CaptureStdout();
    report_diagnostic("plain text\n", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain text\n");
}

TEST(Diagnostics, RefusingSinkIsReportedOnStandardOutput) {
    install_error_sink(refusing_sink, 3);
    testing::internal::CaptureStdout();
    report_diagnostic("lost", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in report_diagnostic\n");
    install_error_sink(nullptr, 3);
}

// Level 3 ends the process even while a sink accepts text. Lowering the threshold to 2 makes level
// 2 fatal too.
TEST(DiagnosticsDeathTest, FatalLevelEndsProcessWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "r", stdin);  // no console to wait at
            install_error_sink(collecting_sink, 3);
            report_diagnostic("fatal\n", 3);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "r", stdin);
            install_error_sink(nullptr, 2);
            report_diagnostic("level two is fatal now\n", 2);
        },
        testing::ExitedWithCode(1), "");
}

// Before the embedding program installs its channels, every message is one
// line of standard output.
TEST(Diagnostics, WithoutChannelsMessagesAreLinesOfStandardOutput) {
    // The previous channels are saved and put back at the end, so later tests still reach the
    // host.
    const MessageChannels before = installed_message_channels();
    install_message_channels(nullptr, nullptr);
    testing::internal::CaptureStdout();
    // The formatted error gets a newline, but the info text already ends in one and gains no
    // second one.
    send_error_message("%s: Cannot open simulation file: %s.", "T1", "dev.sim");
    send_info_message("T1: Writing bin FFT field...\n");
    send_error_text("g_free: nil pointer!");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "T1: Cannot open simulation file: dev.sim.\nT1: Writing bin FFT field...\n"
              "g_free: nil pointer!\n");
    install_message_channels(before.error, before.info);
}

TEST(Diagnostics, MessagesAreBoundedAndReachTheirChannel) {
    sim::SubstituteHost& host = sim::SubstituteHost::instance();
    host.reset_record();
    const std::string long_name(10000, 'n');
    send_error_message("%s: Cannot open simulation file: %s.", long_name.c_str(), "f");
    send_info_message("%s: rel. %s, loading %s.", "T1", "071204", "dev.sim");
    ASSERT_EQ(host.errors.size(), 1u);
    // A formatted message longer than the buffer is cut to kMessageBufferSize - 1 characters, one
    // place being kept for the terminator.
    EXPECT_EQ(host.errors[0].size(), kMessageBufferSize - 1);
    ASSERT_EQ(host.infos.size(), 1u);
    EXPECT_EQ(host.infos[0], "T1: rel. 071204, loading dev.sim.");
}

}  // namespace
