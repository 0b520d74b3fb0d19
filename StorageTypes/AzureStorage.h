// SPDX-License-Identifier: MIT
#pragma once

#include <concepts>
#include <string>

#include "StorageTypes/StorageInterface.h"

namespace StorageTypes {

/// An Azure Storage account: where uploads go and the key that grants access.
/// A plain record of three texts, all empty until set; only the module can set
/// the first two.
class AzureStorage {
    std::string storageAccUrl;
    std::string targetDirectory;

public:
    /// The account's shared access signature key.
    std::string SASKey;

private:
    friend class backendAccess<AzureStorage>;

    /// Transfers nothing: every upload fails with "lelek".
    [[nodiscard]] error upload() const;
};

// This backend's access, spelt out as backendAccess says.
template <>
class backendAccess<AzureStorage> {
public:
    static constexpr bool reachesUpload = requires(const AzureStorage& backend) {
        { backend.upload() } -> std::same_as<error>;
    };

    class gate {
        friend void UploadFile<AzureStorage>(AzureStorage);

        static error upload(const AzureStorage& backend) { return backend.upload(); }
    };
};

// Made in AzureStorage.cpp.
extern template void UploadFile(AzureStorage storage);

}  // namespace StorageTypes
