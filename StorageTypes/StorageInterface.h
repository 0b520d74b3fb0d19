// SPDX-License-Identifier: MIT
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace StorageTypes {

/// The outcome of an operation that can fail: empty on success, otherwise a
/// failure whose message is fixed when it is made.
class [[nodiscard]] error {
public:
    /// Success.
    error() = default;

    /// A failure with `message`, which may be empty and hold any bytes.
    [[nodiscard]] static error Failure(std::string message) { return error(std::move(message)); }

    /// True when this is a failure.
    explicit operator bool() const noexcept { return message_.has_value(); }

    /// The failure's message; empty on success.
    [[nodiscard]] std::string_view Message() const noexcept {
        return message_ ? std::string_view(*message_) : std::string_view();
    }

private:
    explicit error(std::string message) : message_(std::move(message)) {}

    // Const, so an error is never reassigned and a move copies it: no failure
    // is ever left behind without its message.
    const std::optional<std::string> message_;
};

template <class T>
class backendAccess;

/// A class whose upload anyone may call; such a class is not a backend.
template <class T>
concept publiclyUploads = requires(const T& backend) {
    backend.upload();
};

/// A storage backend: a copyable value whose private `upload` only this module
/// reaches, through the backendAccess the backend befriends.
template <class T>
concept Storage =
    std::copy_constructible<T> && backendAccess<T>::reachesUpload && !publiclyUploads<T>;

/// Runs one upload on `storage`, the caller's backend copied for the call, and
/// writes its failure's message, if any, to standard output.
template <Storage S>
void UploadFile(S storage);

/// The module's one way into a backend. Every backend befriends it, and only
/// UploadFile uses it, so no code outside the module runs an upload.
template <class T>
class backendAccess {
public:
    /// Whether the module can upload through T.
    static constexpr bool reachesUpload = requires(const T& backend) {
        { backend.upload() } -> std::same_as<error>;
    };

private:
    template <Storage S>
    friend void UploadFile(S storage);

    static error upload(const T& backend) { return backend.upload(); }
};

/// Hands every byte of `message` to standard output, reporting no failure but
/// a closed pipe or socket, which ends the process by SIGPIPE. UploadFile's
/// writer; nothing else in the module reports a failure.
void writeMessage(std::string_view message);

template <Storage S>
void UploadFile(S storage) {
    const error err = backendAccess<S>::upload(storage);
    if (err) {
        writeMessage(err.Message());
    }
}

}  // namespace StorageTypes
