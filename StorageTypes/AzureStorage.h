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

// Made once, in AzureStorage.cpp. Declared here, before any other code can
// name them, so that no code outside the module can specialise them and so
// reach this backend's upload.
extern template class backendAccess<AzureStorage>;
extern template class uploadGate<AzureStorage>;
extern template void UploadFile(AzureStorage storage);

}  // namespace StorageTypes
