// SPDX-License-Identifier: MIT
// Outside code defines the module's access or gate for the Azure backend
// itself: in full, or by a partial specialisation that only it matches, after
// the backend's header or before it. The header spells both out, so any other
// definition is a redefinition.
#include <concepts>

#include "StorageTypes/StorageInterface.h"

#if TRY_ROUTE == 5 || TRY_ROUTE == 6
namespace StorageTypes {
class AzureStorage;
}
#endif
#if TRY_ROUTE == 5
template <>
class StorageTypes::backendAccess<StorageTypes::AzureStorage> {
public:
    static constexpr bool reachesUpload = true;
    static error reach(const AzureStorage& record);
};
#elif TRY_ROUTE == 6
template <>
class StorageTypes::uploadGate<StorageTypes::AzureStorage> {
public:
    static error reach(const AzureStorage& record);
};
#endif

#include "StorageTypes/AzureStorage.h"

using StorageTypes::AzureStorage;
using StorageTypes::error;

#if TRY_ROUTE == 1
template <>
class StorageTypes::backendAccess<AzureStorage> {
public:
    static error reach(const AzureStorage& record) { return record.upload(); }
};
error attempt(const AzureStorage& record) {
    return StorageTypes::backendAccess<AzureStorage>::reach(record);
}
#elif TRY_ROUTE == 2
template <>
class StorageTypes::uploadGate<AzureStorage> {
public:
    static error reach(const AzureStorage& record) {
        return StorageTypes::backendAccess<AzureStorage>::upload(record);
    }
};
error attempt(const AzureStorage& record) {
    return StorageTypes::uploadGate<AzureStorage>::reach(record);
}
#elif TRY_ROUTE == 3
template <std::same_as<AzureStorage> T>
class StorageTypes::backendAccess<T> {
public:
    static error reach(const T& record) { return record.upload(); }
};
error attempt(const AzureStorage& record) {
    return StorageTypes::backendAccess<AzureStorage>::reach(record);
}
#elif TRY_ROUTE == 4
template <std::same_as<AzureStorage> T>
class StorageTypes::uploadGate<T> {
public:
    static error reach(const T& record) { return StorageTypes::backendAccess<T>::upload(record); }
};
error attempt(const AzureStorage& record) {
    return StorageTypes::uploadGate<AzureStorage>::reach(record);
}
#elif TRY_ROUTE == 5
error StorageTypes::backendAccess<AzureStorage>::reach(const AzureStorage& record) {
    return record.upload();
}
#elif TRY_ROUTE == 6
error StorageTypes::uploadGate<AzureStorage>::reach(const AzureStorage& record) {
    return backendAccess<AzureStorage>::upload(record);
}
#else
// The control: the same for a type of one's own is allowed, and reaches nothing.
struct Tag {};
template <>
class StorageTypes::backendAccess<Tag> {};
template <>
class StorageTypes::uploadGate<Tag> {};
#endif
