// What code outside the storage module may and may not touch, checked at
// compile time. Each requirement sits in a concept so that an inaccessible
// member makes it false rather than making this file ill-formed.
#include <concepts>
#include <string>
#include <type_traits>

#include "StorageTypes/AzureStorage.h"

namespace {

using StorageTypes::AzureStorage;
using StorageTypes::Storage;

template <class T>
concept CanUpload = requires(const T& storage) {
    storage.upload();
};

template <class T>
concept CanReadAccountUrl = requires(const T& storage) {
    storage.storageAccUrl;
};

template <class T>
concept CanWriteAccountUrl = requires(T& storage) {
    storage.storageAccUrl = std::string();
};

template <class T>
concept CanReadTargetDirectory = requires(const T& storage) {
    storage.targetDirectory;
};

template <class T>
concept CanWriteTargetDirectory = requires(T& storage) {
    storage.targetDirectory = std::string();
};

template <class T>
concept CanSetKey = requires(T& storage) {
    { storage.SASKey = std::string() } -> std::same_as<std::string&>;
};

static_assert(!CanUpload<Storage>);
static_assert(!CanUpload<AzureStorage>);
static_assert(!CanReadAccountUrl<AzureStorage> && !CanWriteAccountUrl<AzureStorage>);
static_assert(!CanReadTargetDirectory<AzureStorage> && !CanWriteTargetDirectory<AzureStorage>);
static_assert(CanSetKey<AzureStorage>);

// A plain value that is handed over as a Storage.
static_assert(std::is_default_constructible_v<AzureStorage>);
static_assert(std::is_copy_constructible_v<AzureStorage> &&
              std::is_copy_assignable_v<AzureStorage>);
static_assert(std::is_convertible_v<AzureStorage*, Storage*>);

// Storage itself is only a base: no one makes, copies or slices a bare one.
static_assert(std::is_abstract_v<Storage>);
static_assert(!std::is_copy_constructible_v<Storage> && !std::is_copy_assignable_v<Storage>);

}  // namespace
