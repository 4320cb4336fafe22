// SPDX-License-Identifier: MIT
#include "ShmImage.h"

#include "CallJournal.h"
#include "ServerResource.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

namespace kivplat {

void CShmImage::Unmap() {
    if (!address)
        return;
    if (mapped)
        munmap(address, bytes);
    else
        shmdt(address);
    segment = 0;
    address = nullptr;
    bytes = 0;
    mapped = false;
}

void CShmImage::Drop(CXcbDisplay& display) {
    if (!address)
        return;
    if (OnLiveConnection(display, generation)) {
        CSigPipeGuard guard;
        xcb_shm_detach(display.Connection(), segment);
        xcb_flush(display.Connection());
    }
    Unmap();
}

bool CShmImage::Make(CXcbDisplay& display, std::size_t size) {
    Drop(display);
    if (display.HasShmFd() && MemoryFilesAllowed() && MakeFile(display, size))
        return true;
    return !display.Broken() && MakeSystemV(display, size);
}

bool CShmImage::Attached(CXcbDisplay& display, xcb_void_cookie_t attach, std::uint32_t id,
                         void* made, std::size_t size, bool file) {
    if (!RequestSucceeded(display.Connection(), attach)) {
        if (file)
            munmap(made, size);
        else
            shmdt(made);
        if (!file)
            display.NoteSharedMemoryRefused();
        return false;
    }
    display.NoteReply(attach.sequence);
    segment = id;
    address = static_cast<std::uint8_t*>(made);
    bytes = size;
    mapped = file;
    generation = display.Generation();
    return true;
}

bool CShmImage::MakeFile(CXcbDisplay& display, std::size_t size) {
    const int fd = memfd_create("kivrender-image", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    void* made = MAP_FAILED;
    if (ftruncate(fd, off_t(size)) == 0)
        made = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (made == MAP_FAILED) {
        close(fd);
        return false;
    }
    xcb_connection_t* c = display.Connection();
    const std::uint32_t id = xcb_generate_id(c);
    // libxcb sends the descriptor and closes ours; the mapping keeps the memory.
    return Attached(display, xcb_shm_attach_fd_checked(c, id, fd, 1), id, made, size, true);
}

bool CShmImage::MakeSystemV(CXcbDisplay& display, std::size_t size) {
    const int shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmId < 0)
        return false;
    void* made = shmat(shmId, nullptr, 0);
    // Marked for removal at once, while we alone know of it: Linux still lets the server attach
    // a removed segment by its id as long as we are attached, and the system frees it once both
    // sides have detached, which a process killed at any later moment does too.
    shmctl(shmId, IPC_RMID, nullptr);
    if (made == reinterpret_cast<void*>(-1))
        return false;
    xcb_connection_t* c = display.Connection();
    const std::uint32_t id = xcb_generate_id(c);
    return Attached(display, xcb_shm_attach_checked(c, id, std::uint32_t(shmId), 1), id, made,
                    size, false);
}

} // namespace kivplat
