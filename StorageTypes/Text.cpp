// SPDX-License-Identifier: MIT
#include "StorageTypes/Text.h"

#include <cstdlib>
#include <cstring>

#include "StorageTypes/driver.h"

namespace StorageTypes {

Text::Text(std::string_view bytes) : Text() { *this = bytes; }

Text::Text(const Text& other) : Text(std::string_view(other)) {}

Text::Text(Text&& other) noexcept : Text() { take(other); }

Text::~Text() { release(); }

Text& Text::operator=(std::string_view bytes) {
    char* copy = local_;
    if (bytes.size() > kLocal) {
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): no operator new, so no C++ runtime
        copy = static_cast<char*>(std::malloc(bytes.size()));
        if (copy == nullptr) {
            outOfMemory();
        }
    }
    // Copied before the old bytes go, which `bytes` may be part of, here or
    // in local_ itself.
    if (!bytes.empty()) {
        std::memmove(copy, bytes.data(), bytes.size());
    }
    if (bytes_ != copy) {
        release();
    }
    bytes_ = copy;
    size_ = bytes.size();
    return *this;
}

Text& Text::operator=(Text&& other) noexcept {
    if (&other != this) {
        release();
        take(other);
    }
    return *this;
}

// Takes other's bytes, this text holding none of its own.
void Text::take(Text& other) noexcept {
    if (other.bytes_ == other.local_) {
        std::memcpy(local_, other.local_, other.size_);
        bytes_ = local_;
    } else {
        bytes_ = other.bytes_;
    }
    size_ = other.size_;
    other.bytes_ = other.local_;
    other.size_ = 0;
}

// Gives back the memory of its own, if any, leaving the text empty.
void Text::release() noexcept {
    if (bytes_ != local_) {
        std::free(bytes_);  // NOLINT(cppcoreguidelines-no-malloc)
    }
    bytes_ = local_;
    size_ = 0;
}

}  // namespace StorageTypes
