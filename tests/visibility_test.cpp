// SPDX-License-Identifier: MIT
// What the storage module's types are and what code outside the module may
// touch, checked at compile time. Each requirement sits in a concept so that
// an inaccessible member makes it false rather than making this file
// ill-formed. The ways in that must not even compile are in outside/.
#include <concepts>
#include <string_view>
#include <type_traits>

#include "StorageTypes/AzureStorage.h"

namespace {

using StorageTypes::AzureStorage;
using StorageTypes::error;
using StorageTypes::Storage;
using StorageTypes::Text;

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

// What main does with the key, and what outside code may do with it besides.
template <class T>
concept CanSetKey = requires(T& storage, char* key, std::string_view view) {
    { storage.SASKey = key } -> std::same_as<Text&>;
    { storage.SASKey = view } -> std::same_as<Text&>;
    std::string_view(storage.SASKey);
    { storage.SASKey == key } -> std::same_as<bool>;
};

// The module's backend is a Storage, and nobody outside runs its upload but
// through UploadFile.
static_assert(Storage<AzureStorage> && CanRunAnUpload<AzureStorage>);
static_assert(!CanUpload<AzureStorage> && !CanUploadThroughTheGate<AzureStorage>);

// Only a key set from outside; the rest of the record is the module's.
static_assert(CanSetKey<AzureStorage>);
static_assert(!CanReachAccountUrl<AzureStorage> && !CanReachTargetDirectory<AzureStorage>);

// A record is its three texts and nothing else, copied like any value.
static_assert(sizeof(AzureStorage) == 3 * sizeof(Text));
static_assert(!std::is_polymorphic_v<AzureStorage>);
static_assert(std::is_default_constructible_v<AzureStorage> && std::copyable<AzureStorage>);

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

}  // namespace

// An access that says a reference reaches the upload, as one written for it
// by mistake would: handed over, a backend is still always copied, so no
// reference and no const value is a Storage, whatever its access says.
template <class T>
concept befriendingReferenceOrConst =
    std::same_as<std::remove_cvref_t<T>, Befriending> && !std::same_as<T, Befriending>;

template <befriendingReferenceOrConst T>
class StorageTypes::backendAccess<T> {
public:
    static constexpr bool reachesUpload = true;
};

namespace {

static_assert(!Storage<Befriending&> && !Storage<const Befriending&> && !Storage<Befriending&&> &&
              !Storage<const Befriending>);

// An error is fixed when made: it may be copied or returned, never reassigned.
static_assert(std::is_copy_constructible_v<error> && std::is_move_constructible_v<error>);
static_assert(!std::is_copy_assignable_v<error> && !std::is_move_assignable_v<error>);

}  // namespace
