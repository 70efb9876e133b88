// Failures as values: an error is a shared, immutable object with a text and, for a wrapped
// error, a cause. A null `Error` means "no error". Nothing here throws.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace qa {

using Bytes = std::vector<uint8_t>;

class ErrorValue {
public:
    virtual ~ErrorValue() = default;
    virtual std::string text() const = 0;
    // The error this one wraps, or null for an innermost error.
    virtual std::shared_ptr<const ErrorValue> unwrap() const { return nullptr; }
};

using Error = std::shared_ptr<const ErrorValue>;

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// A message alone.
Error plainError(std::string message);
// "message: cause text"; the cause stays reachable through unwrap().
Error wrapError(std::string message, Error cause);

// Walks the chain of causes to the innermost error (the one without a cause).
Error innermost(const Error& e);

// The first error along the chain, outermost first, whose dynamic type is T.
template <class T>
const T* findInChain(const Error& e) {
    for (Error cur = e; cur; cur = cur->unwrap()) {
        if (auto p = dynamic_cast<const T*>(cur.get())) return p;
    }
    return nullptr;
}

inline std::string errorText(const Error& e) { return e ? e->text() : std::string(); }

}  // namespace qa
