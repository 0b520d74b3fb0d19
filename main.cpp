// SPDX-License-Identifier: MIT
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signals
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string_view>

#include "StorageTypes/AzureStorage.h"

namespace {

// What operator new calls when there is no room: one line and exit status 1.
// No exception is thrown, so none has to be unwound by a runtime that may not
// be able to, and nothing aborts. Neither a closed pipe nor a file at its
// size limit on standard error may kill the process instead.
[[noreturn]] void outOfMemory() {
    (void)signal(SIGPIPE, SIG_IGN);
    (void)signal(SIGXFSZ, SIG_IGN);
    constexpr std::string_view message = "uploader: out of memory\n";
    const ssize_t written = write(STDERR_FILENO, message.data(), message.size());
    (void)written;
    _exit(EXIT_FAILURE);
}

}  // namespace

int main() {
    // The process holds the key from here on: no core file, whichever handler
    // would take it, and no ptrace or /proc/PID/mem access but root's.
    (void)prctl(PR_SET_DUMPABLE, 0);
    std::set_new_handler(outOfMemory);
    StorageTypes::AzureStorage storage;
    // The one setting. Unset, it leaves the key empty, as an empty value does.
    if (const char* key = std::getenv("AZURE_STORAGE_SAS_TOKEN")) {
        storage.SASKey = key;
    }
    StorageTypes::UploadFile(storage);
}
