// SPDX-License-Identifier: MIT
// Compiled by a test that expects the compiler to reject the dropped error.
#include "StorageTypes/StorageInterface.h"

StorageTypes::error attempt();

void drop() { attempt(); }
