// SPDX-License-Identifier: MIT
// The tests' own backends, made the way the module makes one, from the
// module's access template.
#pragma once

#include <string>
#include <utility>

#include "StorageTypes/StorageInterface.h"

namespace StorageTypes::tests {

// A backend that succeeds, counting its uploads.
class SucceedingStorage {
public:
    explicit SucceedingStorage(int& uploads) : uploads_(&uploads) {}

private:
    friend class backendAccess<SucceedingStorage>;

    error upload() const {
        ++*uploads_;
        return {};
    }

    int* uploads_;
};

// A backend that fails with a given message, counting its uploads.
class FailingStorage {
public:
    FailingStorage(std::string message, int& uploads)
        : message_(std::move(message)), uploads_(&uploads) {}

private:
    friend class backendAccess<FailingStorage>;

    error upload() const {
        ++*uploads_;
        return error::Failure(message_);
    }

    std::string message_;
    int* uploads_;
};

// What a CountingStorage and its copies have seen.
struct CopyLog {
    int copies = 0;
    int alive = 0;
    int aliveDuringUpload = 0;
    const void* uploadedOn = nullptr;
};

// A backend that records its copies and the object its upload ran on.
class CountingStorage {
public:
    explicit CountingStorage(CopyLog& log) : log_(&log) { ++log_->alive; }
    CountingStorage(const CountingStorage& other) : log_(other.log_) {
        ++log_->copies;
        ++log_->alive;
    }
    CountingStorage& operator=(const CountingStorage&) = delete;
    ~CountingStorage() { --log_->alive; }

private:
    friend class backendAccess<CountingStorage>;

    error upload() const {
        log_->uploadedOn = this;
        log_->aliveDuringUpload = log_->alive;
        return {};
    }

    CopyLog* log_;
};

}  // namespace StorageTypes::tests
