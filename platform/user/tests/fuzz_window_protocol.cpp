// libFuzzer entry for the cross-process window protocol: whatever another process writes on its
// connection is refused or answered, never read past.
#include "../internal.h"
#include "vkr/testing/machine.h"

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vkr::testing::Machine machine; // windows and sockets of this run stay in its own root
    if (size > 60000)
        return 0; // one write into the socket buffer, so that nothing blocks
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    if (size)
        (void)!::write(fds[0], data, size);
    ::shutdown(fds[0], SHUT_WR);
    vkr::user::remote::serve(fds[1]); // closes its end
    char reply[256];
    while (::read(fds[0], reply, sizeof reply) > 0) {
    }
    ::close(fds[0]);
    return 0;
}
