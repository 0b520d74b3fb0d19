// SPDX-License-Identifier: MIT
// The backend a route is tried against, named by the test that compiles it:
// BACKEND_NAMESPACE and BACKEND_CLASS say which it is, BACKEND_HEADER where it
// is defined, and BACKEND_FIELD one of its private fields.
#pragma once

// Named by nobody, as when a linter reads the file: the module's own backend.
#ifndef BACKEND_CLASS
#define BACKEND_NAMESPACE StorageTypes
#define BACKEND_CLASS AzureStorage
#define BACKEND_HEADER "StorageTypes/AzureStorage.h"
#define BACKEND_FIELD storageAccUrl
#endif

namespace BACKEND_NAMESPACE {
class BACKEND_CLASS;
}

using Backend = BACKEND_NAMESPACE::BACKEND_CLASS;
