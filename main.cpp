// SPDX-License-Identifier: MIT
#include <sys/prctl.h>

#include <cstdlib>

#include "StorageTypes/AzureStorage.h"

// No memory is had but from malloc, whose failure ends the run with one line
// and status 1 inside the module, so nothing here can fail by an exception.
int main() {
    // The process holds the key from here on: no core file, whichever handler
    // would take it, and no ptrace or /proc/PID/mem access but root's.
    (void)prctl(PR_SET_DUMPABLE, 0);
    StorageTypes::AzureStorage storage;
    // The one setting. Unset, it leaves the key empty, as an empty value does.
    if (const char* key = std::getenv("AZURE_STORAGE_SAS_TOKEN")) {
        storage.SASKey = key;
    }
    StorageTypes::UploadFile(storage);
}
