// SPDX-License-Identifier: MIT
// Outside code defines the module's access, its gate or its driver for a
// backend of the module itself: in full, or by a partial specialisation that
// only the backend matches, before the backend's header or after it. The
// header spells the access out and declares the driver made, so any other
// definition is a redefinition, comes after the one the module made, or is
// never chosen.
#include <concepts>

#include "StorageTypes/StorageInterface.h"
#include "tests/outside/backend.h"

using StorageTypes::error;

#if TRY_ROUTE == 1
template <>
class StorageTypes::backendAccess<Backend> {
public:
    static constexpr bool reachesUpload = true;
    static error reach(const Backend& record);
};
#elif TRY_ROUTE == 2 || TRY_ROUTE == 5
#if TRY_ROUTE == 5
#include BACKEND_HEADER
#endif
template <std::same_as<Backend> T>
class StorageTypes::backendAccess<T> {
public:
    static constexpr bool reachesUpload = true;
    static error reach(const T& record) { return record.upload(); }
};
#elif TRY_ROUTE == 3
template <>
class StorageTypes::backendAccess<Backend>::gate {
public:
    static error reach(const Backend& record);
};
#endif

#include BACKEND_HEADER

#if TRY_ROUTE == 1
error StorageTypes::backendAccess<Backend>::reach(const Backend& record) { return record.upload(); }
#elif TRY_ROUTE == 3
error StorageTypes::backendAccess<Backend>::gate::reach(const Backend& record) {
    return record.upload();
}
#elif TRY_ROUTE == 4
template <>
class StorageTypes::backendAccess<Backend> {
public:
    static error reach(const Backend& record) { return record.upload(); }
};
#elif TRY_ROUTE == 6
class StorageTypes::backendAccess<Backend>::gate {
public:
    static error reach(const Backend& record) { return record.upload(); }
};
#elif TRY_ROUTE == 7
// The driver the gate lets in, defined again, with its by-value signature.
template <>
// cppcheck-suppress passedByValue
void StorageTypes::UploadFile<Backend>(Backend storage) {
    (void)storage;
}
#else
// The control: the same for a type of one's own is allowed, and reaches nothing.
struct Tag {};
template <>
class StorageTypes::backendAccess<Tag> {};
#endif

#if TRY_ROUTE == 2 || TRY_ROUTE == 5
error attempt(const Backend& record) { return StorageTypes::backendAccess<Backend>::reach(record); }
#endif
