// SPDX-License-Identifier: MIT
#pragma once

#include <compare>
#include <cstddef>
#include <string_view>
#include <utility>

namespace StorageTypes {

/// An owned run of bytes, NUL among them, read as a std::string_view.
// Held in memory from malloc, not operator new, so that the program needs no
// C++ runtime; running out of it ends the process as every allocation does.
class Text {
public:
    /// Empty, holding no memory.
    Text() noexcept = default;
    /// A copy of `bytes`.
    Text(std::string_view bytes);  // NOLINT(google-explicit-constructor): a text is its bytes
    Text(const Text& other);
    /// Takes `other`'s bytes and leaves it empty.
    Text(Text&& other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    ~Text();

    /// Replaces the bytes by a copy of `bytes`, which may be this text's own.
    Text& operator=(std::string_view bytes);
    Text& operator=(const Text& other) { return *this = std::string_view(other); }
    /// Takes `other`'s bytes and leaves it empty.
    Text& operator=(Text&& other) noexcept {
        Text taken(std::move(other));
        std::swap(bytes_, taken.bytes_);
        std::swap(size_, taken.size_);
        return *this;
    }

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
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace StorageTypes
