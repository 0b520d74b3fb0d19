// SPDX-License-Identifier: MIT
// What the storage module's types are and what code outside the module may
// touch, checked at compile time. Each requirement sits in a concept so that
// an inaccessible member makes it false rather than making this file
// ill-formed. The ways in that must not even compile are in outside/.
#include <concepts>
#include <string>
#include <type_traits>

#include "StorageTypes/AzureStorage.h"

namespace {

using StorageTypes::AzureStorage;
using StorageTypes::error;
using StorageTypes::Storage;

// Each body ends in a comment, which keeps every clang-format on one layout.
template <class T>
concept CanUpload = requires(const T& storage) {
    storage.upload();  // The backend's own.
};

template <class T>
concept CanUploadThroughTheGate = requires(const T& storage) {
    StorageTypes::backendAccess<T>::gate::upload(storage);  // What UploadFile calls.
};

template <class T>
concept CanRunAnUpload = requires(const T& storage) {
    StorageTypes::UploadFile(storage);  // The one way anyone may.
};

template <class T>
concept CanReachAccountUrl = requires(T& storage) {
    storage.storageAccUrl;  // Private.
};

template <class T>
concept CanReachTargetDirectory = requires(T& storage) {
    storage.targetDirectory;  // Private.
};

template <class T>
concept CanSetKey = requires(T& storage) {
    { storage.SASKey = std::string() } -> std::same_as<std::string&>;
};

// The module's backend is a Storage, and nobody outside runs its upload but
// through UploadFile.
static_assert(Storage<AzureStorage> && CanRunAnUpload<AzureStorage>);
static_assert(!CanUpload<AzureStorage> && !CanUploadThroughTheGate<AzureStorage>);

// Only a key set from outside; the rest of the record is the module's.
static_assert(CanSetKey<AzureStorage>);
static_assert(!CanReachAccountUrl<AzureStorage> && !CanReachTargetDirectory<AzureStorage>);

// A record is its three texts and nothing else, copied like any value.
static_assert(sizeof(AzureStorage) == 3 * sizeof(std::string));
static_assert(!std::is_polymorphic_v<AzureStorage>);
static_assert(std::is_default_constructible_v<AzureStorage> && std::copyable<AzureStorage>);

// Handed over, a backend is always copied: no reference is a Storage.
static_assert(!Storage<AzureStorage&> && !Storage<const AzureStorage&> &&
              !Storage<AzureStorage&&> && !Storage<const AzureStorage>);

// What is not a backend, however much it looks like one. Declared only: the
// checks look at declarations, and nothing here is run.
class PrivateUploadWithoutAccess {
    [[nodiscard]] error upload() const;
};
class UploadOfAnotherType {
    friend class StorageTypes::backendAccess<UploadOfAnotherType>;
    [[nodiscard]] bool upload() const;
};
class NotCopyable {
public:
    NotCopyable() = default;
    NotCopyable(const NotCopyable&) = delete;
    NotCopyable& operator=(const NotCopyable&) = delete;
    ~NotCopyable() = default;

private:
    friend class StorageTypes::backendAccess<NotCopyable>;
    [[nodiscard]] error upload() const;
};
// Lets in the access of another type, not its own.
class BefriendsAnotherAccess {
    friend class StorageTypes::backendAccess<AzureStorage>;
    [[nodiscard]] error upload() const;
};

static_assert(!Storage<PrivateUploadWithoutAccess>);
static_assert(!Storage<UploadOfAnotherType>);
static_assert(!Storage<NotCopyable>);
static_assert(!Storage<BefriendsAnotherAccess>);
static_assert(!Storage<int>);

// The way the module makes one, the control for the cases above. Whether it is
// a Storage does not depend on who asks: its own member asks first here.
class Befriending {
    friend class StorageTypes::backendAccess<Befriending>;
    [[nodiscard]] error upload() const;

public:
    static constexpr bool askedFromInside() { return Storage<Befriending>; }
};
static_assert(Befriending::askedFromInside());
static_assert(Storage<Befriending> && CanRunAnUpload<Befriending>);
static_assert(!CanUpload<Befriending> && !CanUploadThroughTheGate<Befriending>);

// An error is fixed when made: it may be copied or returned, never reassigned.
static_assert(std::is_copy_constructible_v<error> && std::is_move_constructible_v<error>);
static_assert(!std::is_copy_assignable_v<error> && !std::is_move_assignable_v<error>);

}  // namespace
