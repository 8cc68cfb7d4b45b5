// The one error type of the planner: a message text, raised by any operation
// that cannot produce its result. The Python binding turns it into RuntimeError.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quillmoor {

class Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Fills the "{}" placeholders of a message template in order with plain text.
// Extra placeholders stay as they are; extra arguments are ignored.
std::string format_message(std::string_view pattern,
                           std::initializer_list<std::string_view> args);

// Throws Error with the formatted message.
[[noreturn]] void fail(std::string_view pattern,
                       std::initializer_list<std::string_view> args = {});

}  // namespace quillmoor
