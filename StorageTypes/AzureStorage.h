// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "StorageTypes/StorageInterface.h"

namespace StorageTypes {

/// An Azure Storage account: where uploads go and the key that grants access.
/// A plain record of three texts, each empty unless set.
class AzureStorage {
    std::string storageAccUrl;
    std::string targetDirectory;

public:
    /// The account's shared access signature key.
    std::string SASKey;

private:
    template <class>
    friend class backendAccess;

    /// Transfers nothing: every upload fails with "lelek".
    [[nodiscard]] error upload() const;
};

}  // namespace StorageTypes
