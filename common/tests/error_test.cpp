/*
 * Tests how Error renders and that fatal ends the process. with_context puts its message in front
 * and the wrapped error's text after it; full_text joins message and causes with ": " while
 * plain_text gives only the outer message. fatal is expected to abort with a line naming the
 * thread and the calling source location.
 */
#include "zentarix/common/error.hpp"

#include <gtest/gtest.h>

namespace zentarix {
namespace {

TEST(ErrorText, RendersMessageThenEachCauseOutermostFirst) {
  const Error inner = make_error("connection refused");
  const Error middle = with_context("GET https://example.test/x", inner);
  const Error outer = with_context("download failed", middle);
  EXPECT_EQ(outer.full_text(), "download failed: GET https://example.test/x: connection refused");
  EXPECT_EQ(outer.plain_text(), "download failed");
  EXPECT_EQ(inner.full_text(), "connection refused");
}

TEST(ErrorText, TwoCausesJoinedWithColonSpace) {
  // Sets the message and the cause list directly, without make_error or with_context.
  const Error e{"outer", {"first", "second"}};
  EXPECT_EQ(e.full_text(), "outer: first: second");
}

// An empty message with no causes renders as empty, and a message already ending in ": " is kept
// as is, with no separator added.
TEST(ErrorText, EmptyMessageWithoutCausesIsEmpty) {
  EXPECT_EQ(make_error("").full_text(), "");
  EXPECT_EQ(make_error("HTTP 500 /v1/end-user/library: ").full_text(),
            "HTTP 500 /v1/end-user/library: ");
}

TEST(Fatal, AbortsWithThreadLocationAndMessage) {
#ifdef _WIN32
  // GoogleTest's own regular expressions on Windows know \d but no brackets.
  constexpr const char* pattern = "fatal error in thread .* at .*error_test.cpp:\\d+: lock holder failed";
#else
  constexpr const char* pattern = "fatal error in thread .* at .*error_test.cpp:[0-9]+: lock holder failed";
#endif
  // EXPECT_DEATH runs the call in a child process and matches the pattern against its standard
  // error; the pattern expects this test file and a line number, the caller's location.
  EXPECT_DEATH(fatal("lock holder failed"), pattern);
}

}  // namespace
}  // namespace zentarix
