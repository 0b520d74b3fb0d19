// SPDX-License-Identifier: MIT
// Outside code specialises the module's access or gate for a type of its own
// and tries to reach the Azure backend through it: the backend lets in only its
// own access, and that access only its own gate.
#include "StorageTypes/AzureStorage.h"

struct Tag {};

template <>
class StorageTypes::backendAccess<Tag> {
public:
    static void reach(const AzureStorage& record) {
#if TRY_ROUTE == 1
        (void)record.upload();
#elif TRY_ROUTE == 2
        (void)record.storageAccUrl;
#else
        (void)record.SASKey;
#endif
    }
};

template <>
class StorageTypes::uploadGate<Tag> {
public:
    static void reach(const AzureStorage& record) {
#if TRY_ROUTE == 3
        (void)backendAccess<AzureStorage>::upload(record);
#else
        (void)record.SASKey;
#endif
    }
};
