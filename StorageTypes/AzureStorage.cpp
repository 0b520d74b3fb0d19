// SPDX-License-Identifier: MIT
#include "StorageTypes/AzureStorage.h"

#include "StorageTypes/driver.h"

namespace StorageTypes {

// An operation on the record, though this backend reads none of it.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
error AzureStorage::upload() const { return error::Failure("lelek"); }

// The driver main calls, which sees only its declaration.
template void UploadFile(AzureStorage storage);

}  // namespace StorageTypes
