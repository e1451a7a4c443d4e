// SPDX-License-Identifier: BSD-2-Clause
// Definitions of the shared constant tables declared in tables.h.
#include "common/tables.h"

#include "common/encoder.h"

namespace mpaenc {}  // namespace mpaenc
