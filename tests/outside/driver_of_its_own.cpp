// SPDX-License-Identifier: MIT
// Outside code makes a backend of its own, the way the module makes one, and
// writes its own UploadFile for it or for the Azure backend, hoping to be let
// in as the module's driver is.
#include "StorageTypes/AzureStorage.h"

using StorageTypes::AzureStorage;
using StorageTypes::error;

class Key {
    friend class StorageTypes::backendAccess<Key>;
    // An operation on the record, as the module's backends have it.
    // NOLINTNEXTLINE(readability-convert-member-functions-to-static)
    [[nodiscard]] error upload() const { return {}; }
};

#if TRY_ROUTE == 1
template <>
void StorageTypes::UploadFile<AzureStorage>(AzureStorage storage) {
    (void)uploadGate<AzureStorage>::upload(storage);
}
#else
template <>
void StorageTypes::UploadFile<Key>(Key storage) {
#if TRY_ROUTE == 2
    const AzureStorage record;
    (void)uploadGate<AzureStorage>::upload(record);
#elif TRY_ROUTE == 3
    const AzureStorage record;
    (void)backendAccess<AzureStorage>::upload(record);
#else
    // The control: a driver of its own reaches its own backend.
    (void)uploadGate<Key>::upload(storage);
#endif
}
#endif
