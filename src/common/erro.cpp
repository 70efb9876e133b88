/*
 * Builds the two concrete error kinds behind the factory functions: a plain message, and a message
 * wrapping a cause whose text follows after ": " and which unwrap() hands back. innermost follows
 * unwrap() from error to cause until one has none.
 */
#include "common/erro.hpp"

namespace qa {
namespace {

class PlainError final : public ErrorValue {
public:
    explicit PlainError(std::string m) : message_(std::move(m)) {}
    std::string text() const override { return message_; }

private:
    std::string message_;
};

class WrappedError final : public ErrorValue {
public:
    WrappedError(std::string m, Error c) : message_(std::move(m)), cause_(std::move(c)) {}
    std::string text() const override { return message_ + ": " + errorText(cause_); }
    Error unwrap() const override { return cause_; }

private:
    std::string message_;
    Error cause_;
};

}  // namespace

Error plainError(std::string message) { return std::make_shared<PlainError>(std::move(message)); }

Error wrapError(std::string message, Error cause) {
    return std::make_shared<WrappedError>(std::move(message), std::move(cause));
}

Error innermost(const Error& e) {
    Error cur = e;
    while (cur) {
        Error next = cur->unwrap();
        // A null input returns null at once; otherwise the loop stops at the first error whose
        // unwrap() is null, which is returned.
        if (!next) break;
        cur = std::move(next);
    }
    return cur;
}

}  // namespace qa
