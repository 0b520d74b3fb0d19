#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace StorageTypes {

/// The outcome of an operation that can fail: empty on success, otherwise a
/// failure that carries a message fixed when it is made.
class [[nodiscard]] error {
public:
    /// Success.
    error() = default;

    /// A failure with `message`, which may be empty and hold any bytes.
    [[nodiscard]] static error Failure(std::string message) { return error(std::move(message)); }

    /// True when this is a failure.
    explicit operator bool() const noexcept { return message_.has_value(); }

    /// The failure's message; empty on success.
    [[nodiscard]] std::string_view message() const noexcept {
        return message_ ? std::string_view(*message_) : std::string_view();
    }

private:
    explicit error(std::string message) : message_(std::move(message)) {}

    std::optional<std::string> message_;
};

class Storage;

/// Runs one upload on `storage` and writes its failure's message, if any, to
/// standard output.
void UploadFile(const Storage& storage);

/// A storage backend. Only UploadFile runs an upload; backends implement it.
class Storage {
protected:
    Storage() = default;
    Storage(const Storage&) = default;
    Storage& operator=(const Storage&) = default;
    // Never owned through a Storage pointer, so no virtual destructor.
    ~Storage() = default;

private:
    friend void UploadFile(const Storage& storage);

    /// Transfers the upload. Const: an upload never changes the backend.
    [[nodiscard]] virtual error upload() const = 0;
};

}  // namespace StorageTypes
