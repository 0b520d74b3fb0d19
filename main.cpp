// SPDX-License-Identifier: MIT
#include <sys/prctl.h>

#include <cstdlib>
#include <new>

#include "StorageTypes/AzureStorage.h"
#include "StorageTypes/driver.h"

int main() {
    // The process holds the key from here on: no core file, whichever handler
    // would take it, and no ptrace or /proc/PID/mem access but root's.
    (void)prctl(PR_SET_DUMPABLE, 0);
    std::set_new_handler(StorageTypes::outOfMemory);
    StorageTypes::AzureStorage storage;
    // The one setting. Unset, it leaves the key empty, as an empty value does.
    if (const char* key = std::getenv("AZURE_STORAGE_SAS_TOKEN")) {
        storage.SASKey = key;
    }
    StorageTypes::UploadFile(storage);
}
