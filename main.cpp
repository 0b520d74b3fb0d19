// SPDX-License-Identifier: MIT
#include <cstdlib>

#include "StorageTypes/AzureStorage.h"

int main() {
    StorageTypes::AzureStorage storage;
    // The one setting; unset and empty are just keys like any other.
    if (const char* key = std::getenv("AZURE_STORAGE_SAS_TOKEN")) {
        storage.SASKey = key;
    }
    StorageTypes::UploadFile(storage);
}
