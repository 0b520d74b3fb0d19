// SPDX-License-Identifier: MIT
// Outside code hands the backend over by reference, so that the upload would
// run on the caller's record rather than on a copy of its own: as it stands,
// or after making the reference a Storage by an access of its own.
#include "tests/outside/backend.h"
#include BACKEND_HEADER

#if TRY_ROUTE == 4
template <>
class StorageTypes::backendAccess<Backend&> {
public:
    static constexpr bool reachesUpload = true;
};
#endif

// Not const: the first route asks for a reference to the caller's own record.
// cppcheck-suppress [constParameter,constParameterReference]
void attempt(Backend& record) {
#if TRY_ROUTE == 1 || TRY_ROUTE == 4
    StorageTypes::UploadFile<Backend&>(record);
#elif TRY_ROUTE == 2
    StorageTypes::UploadFile<const Backend&>(record);
#elif TRY_ROUTE == 3
    StorageTypes::UploadFile<Backend&&>(static_cast<Backend&&>(record));
#else
    StorageTypes::UploadFile(record);  // The control: a copy.
#endif
}
