// SPDX-License-Identifier: BSD-2-Clause
// Writing to file descriptors, shared by the output file, the pipe relay and
// standard error.
#pragma once

#include <cstddef>

namespace mpaenc_cli {

// Writes all `size` bytes at `data` to `fd`, again after an interruption.
// Returns 0, or the errno of the failed write (EIO for a write of nothing).
int write_fully(int fd, const void* data, std::size_t size);

}  // namespace mpaenc_cli
