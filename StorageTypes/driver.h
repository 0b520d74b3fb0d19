// SPDX-License-Identifier: MIT
// The module's own: included by its sources and its tests, never by code
// outside the module, which reaches UploadFile only as StorageInterface.h
// declares it.
#pragma once

#include <string_view>

#include "StorageTypes/StorageInterface.h"

namespace StorageTypes {

/// Writes "uploader: out of memory" and a line end to standard error and ends the process with
/// status 1.
[[noreturn]] void outOfMemory() noexcept;

/// What UploadFile, and nothing else, calls on its way out.
class uploadDriver {
    template <Storage S>
    friend void UploadFile(S storage);

    /// Hands every byte of `message` to standard output, reporting no failure
    /// but EPIPE, which ends the process by SIGPIPE.
    // Called by the friend above, which cppcheck does not follow.
    // cppcheck-suppress unusedPrivateFunction
    static void writeMessage(std::string_view message);
};

template <Storage S>
// The by-value parameter is the copy the call owns, not a copy to avoid.
// cppcheck-suppress [constParameter,constParameterReference,passedByValue]
void UploadFile(S storage) {
    const error err = backendAccess<S>::gate::upload(storage);
    if (err) {
        uploadDriver::writeMessage(err.Message());
    }
}

}  // namespace StorageTypes
