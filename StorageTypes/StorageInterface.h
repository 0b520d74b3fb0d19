// SPDX-License-Identifier: MIT
#pragma once

#include <concepts>
#include <string_view>
#include <type_traits>
#include <utility>

#include "StorageTypes/Text.h"

namespace StorageTypes {

/// The outcome of an operation that can fail: empty on success, otherwise a
/// failure whose message is fixed when it is made.
class [[nodiscard]] error {
public:
    /// Success.
    error() = default;

    /// A failure with `message`, which may be empty and hold any bytes.
    [[nodiscard]] static error Failure(std::string_view message) { return error(message); }

    // Copied, never reassigned. Declaring the copy leaves the moves undeclared,
    // so a move copies too and no failure is left behind without its message.
    error(const error&) = default;
    error& operator=(const error&) = delete;
    ~error() = default;

    /// True when this is a failure.
    explicit operator bool() const noexcept { return failed_; }

    /// The failure's message; empty on success.
    [[nodiscard]] std::string_view Message() const noexcept { return message_; }

private:
    explicit error(std::string_view message) : failed_(true), message_(message) {}

    // Not std::optional, whose checked access a packager's flags may turn on.
    bool failed_ = false;
    Text message_;  // Empty on success.
};

/// Defined after UploadFile, which its gate lets in.
template <class T>
class backendAccess;

/// A value a hand-over can copy: not a reference, not const, copyable.
template <class T>
concept copiedValue = std::same_as<T, std::remove_cvref_t<T>> && std::copy_constructible<T>;

/// A storage backend: a copyable value whose upload the module can run. A
/// reference is not one, so handing a backend over always copies it.
template <class T>
concept Storage = copiedValue<T> && backendAccess<T>::reachesUpload;

/// Runs one upload on `storage`, the call's own copy of the caller's backend,
/// and writes the failure's message, if any, to standard output.
///
/// It may be called from any thread and shares nothing with other calls but
/// standard output. It changes no signal action and no signal mask, with two
/// exceptions: under a file-size limit it blocks SIGXFSZ in the calling
/// thread for the length of the write; and a write that nothing can read any
/// more (EPIPE: a closed pipe or socket) ends the whole process by SIGPIPE,
/// whatever that signal's action was. Where a sandbox refuses those signal
/// calls it keeps the process alive instead: it writes only what fits below
/// the limit, and a SIGXFSZ it cannot take back is left blocked in the
/// calling thread.
template <Storage S>
void UploadFile(S storage);

/// The module's one way into backend T's private upload. T befriends exactly
/// backendAccess<T>, whose gate lets UploadFile<T>, and nothing else, through.
/// The gate is a member class, made only when UploadFile<T> uses it: named in
/// backendAccess<T> itself, UploadFile<T> would ask whether T is a Storage while
/// the access that answers it is still being defined.
///
/// A new backend X of the module befriends `backendAccess<X>` beside its private
/// `error upload() const`, and its .cpp makes `template void UploadFile(X);` from
/// driver.h, for code outside the module, which sees only the declaration above.
/// One line in tests/CMakeLists.txt then tries every outside route on X.
/// The friendship keeps out code that reaches for the backend by accident; what
/// it cannot keep out, code that sets out to get in, docs/DESIGN.md lists.
template <class T>
class backendAccess {
public:
    /// Whether T has the upload the module runs. Asked here, where T lets the
    /// module in, so the answer is the same wherever Storage<T> is asked.
    static constexpr bool reachesUpload = requires(const T& backend) {
        { backend.upload() } -> std::same_as<error>;
    };

    class gate {
        friend void UploadFile<T>(T);

        static error upload(const T& backend) { return backend.upload(); }
    };
};

}  // namespace StorageTypes
