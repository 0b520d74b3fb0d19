// SPDX-License-Identifier: MIT
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signals
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string_view>

#include "StorageTypes/AzureStorage.h"

int main() {
    try {
        StorageTypes::AzureStorage storage;
        // The one setting. Unset, it leaves the key empty, as an empty value does.
        if (const char* key = std::getenv("AZURE_STORAGE_SAS_TOKEN")) {
            storage.SASKey = key;
        }
        StorageTypes::UploadFile(storage);
    } catch (const std::bad_alloc&) {
        // No room for the key or its copy. End here rather than abort, so no
        // core file is left with the key in it; nor by SIGXFSZ, should
        // standard error be a file at its size limit.
        (void)signal(SIGXFSZ, SIG_IGN);
        constexpr std::string_view message = "uploader: out of memory\n";
        const ssize_t written = write(STDERR_FILENO, message.data(), message.size());
        (void)written;
        return EXIT_FAILURE;
    }
}
