// Linux paths are bytes: there is no encoding to choose.
#include "support/PathEncoding.h"

namespace tavorne {

void useUtf8Paths() noexcept {}

}  // namespace tavorne
