// Writing a whole buffer to a file descriptor that blocks, through interrupted writes.
#pragma once

#include <cstddef>

namespace plat {

// Writes all n bytes at p to fd, retrying what a signal interrupted; false when a write
// fails (a full disk, a closed pipe), with what was written before it left in place.
bool write_all(int fd, const char* p, size_t n);

} // namespace plat
