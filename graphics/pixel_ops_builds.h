// Internal: how the enhanced builds enter their routines into a PixelOps
// table. Each starts from a copy of the reference table and replaces the
// entries it has routines for; the aliased entries (4-6, 9-20) are derived
// from the blend dispatch afterwards.
#pragma once

#include "graphics/pixel_ops.h"

namespace kr::graphics {

void FillSse2PixelOps(PixelOps& ops);
void FillAvx2PixelOps(PixelOps& ops);
// Points entries 4-6 and 9-20 at the matching blend dispatch routines.
void LinkPixelOpsEntries(PixelOps& ops);

}  // namespace kr::graphics
