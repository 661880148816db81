#pragma once
// The one error type of the program: a message plus a chain of causes,
// outermost first. Fallible functions return Result<T> / Status.

#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentarix {

struct Error {
  std::string message;
  std::vector<std::string> causes;  // outermost first

  // Message, then ": " and each cause.
  std::string full_text() const;
  // Message alone (used in log lines).
  const std::string& plain_text() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// An error without causes.
Error make_error(std::string message);
// An error whose causes are `cause`'s message followed by its own causes.
Error make_error(std::string message, const Error& cause);
// Shorthand for an error with one plain-text cause.
Error make_error(std::string message, std::string cause);

// Prepend context to an error: `context` becomes the message.
inline Error with_context(std::string context, const Error& inner) {
  return make_error(std::move(context), inner);
}

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(make_error(std::move(message)));
}

// A broken invariant: reports thread, source location and message on
// standard error and aborts the process without unwinding.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace zentarix
