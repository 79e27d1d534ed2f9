#pragma once
// The outcome of an operation whose failure a person reads: success, or the text to show.
// Operations return it where a failure ends at the screen or the console rather than
// unwinding a thread's loop (see docs/ARCHITECTURE.md, "How the layers report failures").
#include <optional>
#include <string>
#include <utility>
#include <variant>

class [[nodiscard]] Status {
public:
    static Status success() { return Status(); }
    static Status failure(std::string reason) { return Status(std::move(reason)); }

    bool ok() const { return !reason_; }
    explicit operator bool() const { return ok(); }
    // The reason of a failure; empty on success.
    const std::string& reason() const {
        static const std::string none;
        return reason_ ? *reason_ : none;
    }

private:
    Status() = default;
    explicit Status(std::string reason) : reason_(std::move(reason)) {}
    std::optional<std::string> reason_;
};

// A value, or the reason there is none.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : held_(std::move(value)) {}
    Result(Status failure) : held_(std::move(failure)) {}

    bool ok() const { return std::holds_alternative<T>(held_); }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<T>(held_); }
    const T& value() const { return std::get<T>(held_); }
    // The reason of a failure; empty on success.
    const std::string& reason() const {
        static const std::string none;
        return ok() ? none : std::get<Status>(held_).reason();
    }

private:
    std::variant<T, Status> held_;
};
