// SPDX-License-Identifier: MIT
#pragma once

#include <compare>
#include <cstddef>
#include <string_view>

namespace StorageTypes {

/// An owned run of bytes, NUL among them, read as a std::string_view.
// A few bytes are held in the object itself, so that a short message costs
// no allocation; more come from malloc, not operator new, so that the program
// needs no C++ runtime. Running out of memory ends the process, as every
// allocation does.
class Text {
public:
    /// Empty.
    // Bytes of local_ past size_ are never read.
    // cppcheck-suppress uninitMemberVar
    Text() noexcept : bytes_(local_) {}
    /// A copy of `bytes`.
    // cppcheck-suppress noExplicitConstructor
    Text(std::string_view bytes);  // NOLINT(google-explicit-constructor): a text is its bytes
    Text(const Text& other);
    /// Takes `other`'s bytes and leaves it empty.
    Text(Text&& other) noexcept;
    ~Text();

    /// Replaces the bytes by a copy of `bytes`, which may be this text's own.
    Text& operator=(std::string_view bytes);
    // The assignment from a string_view copies before it frees.
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment,cert-oop54-cpp)
    Text& operator=(const Text& other) { return *this = std::string_view(other); }
    /// Takes `other`'s bytes and leaves it empty; moved onto itself, it keeps them.
    Text& operator=(Text&& other) noexcept;

    /// The bytes, valid until this text changes or ends.
    // NOLINTNEXTLINE(google-explicit-constructor): read where a string_view is
    operator std::string_view() const noexcept { return {bytes_, size_}; }

    friend bool operator==(const Text& a, const Text& b) noexcept {
        return std::string_view(a) == std::string_view(b);
    }
    friend bool operator==(const Text& a, std::string_view b) noexcept {
        return std::string_view(a) == b;
    }
    friend std::strong_ordering operator<=>(const Text& a, const Text& b) noexcept {
        return std::string_view(a) <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const Text& a, std::string_view b) noexcept {
        return std::string_view(a) <=> b;
    }

private:
    static constexpr std::size_t kLocal = 16;

    void take(Text& other) noexcept;
    void release() noexcept;

    char* bytes_;  // local_, or memory of its own from malloc
    std::size_t size_ = 0;
    char local_[kLocal];  // NOLINT(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays)
};

}  // namespace StorageTypes
