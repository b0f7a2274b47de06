// Writing a whole buffer to a file descriptor that blocks, through interrupted writes.
#include "sys/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace plat {

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k > 0) {
            p += k;
            n -= size_t(k);
        } else if (!(k < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

} // namespace plat
