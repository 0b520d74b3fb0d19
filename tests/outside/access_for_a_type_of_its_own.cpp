// SPDX-License-Identifier: MIT
// Outside code specialises the module's access for a type of its own and tries
// to reach the backend through it or through its gate: the backend lets in
// only its own access, and that access's gate lets in only its own driver.
#include "tests/outside/backend.h"
#include BACKEND_HEADER

struct Tag {};

template <>
class StorageTypes::backendAccess<Tag> {
public:
    static void reach(const Backend& record) {
#if TRY_ROUTE == 1
        (void)record.upload();
#elif TRY_ROUTE == 2
        (void)record.BACKEND_FIELD;
#elif TRY_ROUTE == 3
        (void)backendAccess<Backend>::gate::upload(record);
#else
        (void)record;  // The control: its own access reaches nothing.
#endif
    }

    class gate {
    public:
        static void reach(const Backend& record) {
#if TRY_ROUTE == 4
            (void)backendAccess<Backend>::gate::upload(record);
#else
            (void)record;
#endif
        }
    };
};
