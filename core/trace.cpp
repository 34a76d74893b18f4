/*
 * Accepts trace lines and discards them; format arguments are never read.
 */
#include "core/trace.h"

namespace kr::core {

void Trace(const char*, const char*, ...) {}

}  // namespace kr::core
