// Building the storage of one queue directory exactly as TavOpen builds it: queue name
// "temp", mode "0", size limit 0x1400000 (20 MiB). The library, the tool and the
// benchmarks all open a queue through here, so that they see the same queue.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/DamageReporter.h"
#include "storage/QStorage.h"

namespace tavorne {

inline constexpr const char* kQueueName = "temp";
inline constexpr const char* kQueueMode = "0";
inline constexpr std::int32_t kQueueSizeLimit = 0x1400000;  // 20 MiB

// The scanned storage of `directory`, damage and progress sent to `reporter` (which
// must outlive the call). A null `directory` gives a storage over no directory with an
// empty queue (mode "1": nothing is listed or loaded). Throws std::bad_alloc when
// memory runs out, after releasing whatever was built; nothing else is reported.
std::unique_ptr<QStorage> openStorage(const char* directory, DamageReporter& reporter);

}  // namespace tavorne
