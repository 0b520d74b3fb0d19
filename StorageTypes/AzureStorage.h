// SPDX-License-Identifier: MIT
#pragma once

#include "StorageTypes/StorageInterface.h"
#include "StorageTypes/Text.h"

namespace StorageTypes {

/// An Azure Storage account: where uploads go and the key that grants access.
/// A plain record of three texts, all empty until set; only the module can set
/// the first two.
class AzureStorage {
    Text storageAccUrl;
    Text targetDirectory;

public:
    /// The account's shared access signature key.
    Text SASKey;

private:
    friend class backendAccess<AzureStorage>;

    /// Transfers nothing: every upload fails with "lelek".
    [[nodiscard]] error upload() const;
};

}  // namespace StorageTypes
