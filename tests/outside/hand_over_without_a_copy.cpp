// SPDX-License-Identifier: MIT
// Outside code hands the backend over by reference, so that the upload would
// run on the caller's record rather than on a copy of its own: as it stands,
// or after making the reference a Storage by an access of its own.
#include "StorageTypes/AzureStorage.h"

using StorageTypes::AzureStorage;
using StorageTypes::error;

#if TRY_ROUTE == 4
template <>
class StorageTypes::backendAccess<AzureStorage&> {
public:
    static constexpr bool reachesUpload = true;
    static error upload(const AzureStorage& /*record*/) { return {}; }
};
#endif

// Not const: the first route asks for a reference to the caller's own record.
// cppcheck-suppress [constParameter,constParameterReference]
void attempt(AzureStorage& record) {
#if TRY_ROUTE == 1
    StorageTypes::UploadFile<AzureStorage&>(record);
#elif TRY_ROUTE == 2
    StorageTypes::UploadFile<const AzureStorage&>(record);
#elif TRY_ROUTE == 3
    StorageTypes::UploadFile<AzureStorage&&>(static_cast<AzureStorage&&>(record));
#elif TRY_ROUTE == 4
    StorageTypes::UploadFile<AzureStorage&>(record);
#else
    StorageTypes::UploadFile(record);  // The control: a copy.
#endif
}
