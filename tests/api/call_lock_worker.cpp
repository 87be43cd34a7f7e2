// Takes the call lock `iterations` times; inside it reads a counter kept in
// a file mapped by both workers, yields, and writes it back incremented. Lost
// updates show that two holders overlapped.
//   call_lock_worker hold READY   takes the lock, creates READY, and waits
//                                 inside the call until it is killed
//   call_lock_worker once         takes the lock once and exits 0
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/call_frame.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "hold") {
        xtr::api::CallFrame frame(/*lock=*/true, /*copyFlag=*/false);
        const int ready = open(argv[2], O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (ready < 0) return 3;
        close(ready);
        for (;;) pause();
    }
    if (argc == 2 && std::string(argv[1]) == "once") {
        xtr::api::CallFrame frame(/*lock=*/true, /*copyFlag=*/false);
        return 0;
    }
    if (argc != 3) return 2;
    const int iterations = std::atoi(argv[2]);
    const int fd = open(argv[1], O_RDWR);
    if (fd < 0) return 3;
    void* p = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return 4;
    volatile long* counter = static_cast<volatile long*>(p);
    for (int i = 0; i < iterations; ++i) {
        xtr::api::CallFrame frame(/*lock=*/true, /*copyFlag=*/false);
        const long value = *counter;
        sched_yield();
        usleep(50);
        *counter = value + 1;
    }
    munmap(p, sizeof(long));
    close(fd);
    return 0;
}
