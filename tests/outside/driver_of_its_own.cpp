// SPDX-License-Identifier: MIT
// Outside code makes a backend of its own, the way the module makes one, and
// writes its own UploadFile for it, hoping to be let in to the backend as the
// module's driver is, or to call the driver's writer.
#include "tests/outside/backend.h"
#include BACKEND_HEADER

using StorageTypes::error;

class Key {
    friend class StorageTypes::backendAccess<Key>;
    // An operation on the record, as the module's backends have it.
    // NOLINTNEXTLINE(readability-convert-member-functions-to-static)
    [[nodiscard]] error upload() const { return {}; }
};

const Backend& theirs();

template <>
void StorageTypes::UploadFile<Key>(Key storage) {
#if TRY_ROUTE == 1
    (void)backendAccess<Backend>::gate::upload(theirs());
#elif TRY_ROUTE == 2
    (void)theirs().upload();
#elif TRY_ROUTE == 3
    writeMessage("lelek");
#elif TRY_ROUTE == 4
    // The writer's class would let this driver in too, were it declared here.
    uploadDriver::writeMessage("lelek");
#else
    // The control: a driver of its own reaches its own backend.
    (void)backendAccess<Key>::gate::upload(storage);
#endif
}
