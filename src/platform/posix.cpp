// A small model of moveable global memory: the handle is the block's header, the locked address
// follows it, so the handle can be recovered from the address as the Windows heap allows.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace orvelin::platform {

namespace {

struct alignas(std::max_align_t) BlockHeader {
    size_t size;
    long locks;
};

}  // namespace

MemoryHandle AllocMoveable(size_t size) {
    if (RequestShouldFail() || size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    void* raw = std::malloc(sizeof(BlockHeader) + size);
    if (raw == nullptr) return nullptr;
    return new (raw) BlockHeader{size, 0};
}

void* Lock(MemoryHandle handle) {
    if (handle == nullptr) return nullptr;
    auto* header = static_cast<BlockHeader*>(handle);
    ++header->locks;
    return header + 1;
}

MemoryHandle HandleFromAddress(const void* address) {
    if (address == nullptr) return nullptr;
    return const_cast<BlockHeader*>(static_cast<const BlockHeader*>(address) - 1);
}

void Unlock(MemoryHandle handle) {
    if (handle != nullptr && static_cast<BlockHeader*>(handle)->locks > 0) --static_cast<BlockHeader*>(handle)->locks;
}

void Free(MemoryHandle handle) { std::free(handle); }

void DefaultNotice(const char* caption, const char* text) { std::fprintf(stderr, "%s: %s\n", caption, text); }

void DefaultDebugText(const char*) {}

}  // namespace orvelin::platform
