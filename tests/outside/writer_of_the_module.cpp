// SPDX-License-Identifier: MIT
// Outside code includes the module's own driver.h, which declares the writer,
// and calls it: from a function of its own, or from a class of its own that
// derives from the writer's. Only UploadFile may call it.
#include "tests/outside/backend.h"
#include BACKEND_HEADER
#include "StorageTypes/driver.h"

const Backend& theirs();

#if TRY_ROUTE == 2
struct Writer : StorageTypes::uploadDriver {
    static void write() { writeMessage("lelek"); }
};
#endif

void attempt() {
#if TRY_ROUTE == 1
    StorageTypes::uploadDriver::writeMessage("lelek");
#elif TRY_ROUTE == 2
    Writer::write();
#else
    StorageTypes::UploadFile(theirs());  // The control: the one way to write.
#endif
}
