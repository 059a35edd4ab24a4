#include "storage/StorageOpener.h"

#include <string>

namespace tavorne {

namespace {

// A storage in mode "1" loads nothing and lists nothing: the storage behind a null
// directory.
constexpr const char* kEmptyMode = "1";

}  // namespace

std::unique_ptr<QStorage> openStorage(const char* directory, DamageReporter& reporter) {
    if (directory == nullptr) {
        return std::make_unique<QStorage>(kQueueName, std::string(), kEmptyMode, kQueueSizeLimit, reporter);
    }
    return std::make_unique<QStorage>(kQueueName, directory, kQueueMode, kQueueSizeLimit, reporter);
}

}  // namespace tavorne
