// SPDX-License-Identifier: MIT
#include "StorageTypes/Text.h"

#include <cstdlib>
#include <cstring>

#include "StorageTypes/driver.h"

namespace StorageTypes {
namespace {

// A copy of `bytes` in memory of its own, or none for no bytes.
char* copyOf(std::string_view bytes) {
    if (bytes.empty()) {
        return nullptr;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): no operator new, so no C++ runtime
    void* copy = std::malloc(bytes.size());
    if (copy == nullptr) {
        outOfMemory();
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    return static_cast<char*>(copy);
}

}  // namespace

Text::Text(std::string_view bytes) : bytes_(copyOf(bytes)), size_(bytes.size()) {}

Text::Text(const Text& other) : Text(std::string_view(other)) {}

// NOLINTNEXTLINE(cppcoreguidelines-no-malloc)
Text::~Text() { std::free(bytes_); }

Text& Text::operator=(std::string_view bytes) {
    // Copied before the old bytes go, which `bytes` may be part of.
    char* copy = copyOf(bytes);
    std::free(bytes_);  // NOLINT(cppcoreguidelines-no-malloc)
    bytes_ = copy;
    size_ = bytes.size();
    return *this;
}

}  // namespace StorageTypes
