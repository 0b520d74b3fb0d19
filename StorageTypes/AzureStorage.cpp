#include "StorageTypes/AzureStorage.h"

namespace StorageTypes {

error AzureStorage::upload() const { return error::Failure("lelek"); }

}  // namespace StorageTypes
