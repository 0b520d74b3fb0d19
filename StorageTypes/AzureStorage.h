#pragma once

#include <string>

#include "StorageTypes/StorageInterface.h"

namespace StorageTypes {

/// An Azure Storage account: where uploads go and the key that grants access.
/// A plain value; every field is empty unless set.
class AzureStorage final : public Storage {
    std::string storageAccUrl;
    std::string targetDirectory;

public:
    /// The account's shared access signature key.
    std::string SASKey;

private:
    error upload() const override;
};

}  // namespace StorageTypes
