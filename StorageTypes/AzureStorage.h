// SPDX-License-Identifier: MIT
#pragma once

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

// This backend's access and gate, spelt out rather than made from the
// templates: any other definition of them, before this header or after it, is
// then a redefinition the compiler rejects.
template <>
class backendAccess<AzureStorage> {
public:
    static constexpr bool reachesUpload = true;

private:
    friend class uploadGate<AzureStorage>;

    static error upload(const AzureStorage& backend) { return backend.upload(); }
};

template <>
class uploadGate<AzureStorage> {
    friend void UploadFile<AzureStorage>(AzureStorage);

    static error upload(const AzureStorage& backend) {
        return backendAccess<AzureStorage>::upload(backend);
    }
};

// Made once, in AzureStorage.cpp; declared here, so that no code outside the
// module can specialise it for this backend.
extern template void UploadFile(AzureStorage storage);

}  // namespace StorageTypes
