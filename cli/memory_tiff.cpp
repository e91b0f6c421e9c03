#include "memory_tiff.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace orvelin_cli {

namespace {

const uint8_t* Bytes(const MemoryTiff& file) { return file.sink != nullptr ? file.sink->data() : file.data; }
uint64_t Size(const MemoryTiff& file) { return file.sink != nullptr ? file.sink->size() : file.size; }

tmsize_t Read(thandle_t handle, void* buffer, tmsize_t wanted) {
    auto* file = static_cast<MemoryTiff*>(handle);
    if (wanted <= 0 || file->position >= Size(*file)) return 0;
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(wanted), Size(*file) - file->position);
    std::memcpy(buffer, Bytes(*file) + file->position, static_cast<size_t>(count));
    file->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t Write(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryTiff*>(handle);
    if (file->sink == nullptr || size < 0) return -1;
    const uint64_t end = file->position + static_cast<uint64_t>(size);
    try {
        if (end > file->sink->size()) file->sink->resize(end);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(file->sink->data() + file->position, buffer, static_cast<size_t>(size));
    file->changedFrom = std::min(file->changedFrom, file->position);
    file->position = end;
    return size;
}

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryTiff*>(handle);
    const uint64_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? Size(*file) : 0;
    if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
    file->position = base + offset;
    return file->position;
}

int Close(thandle_t) { return 0; }
toff_t SizeOf(thandle_t handle) { return Size(*static_cast<MemoryTiff*>(handle)); }
int Map(thandle_t, void**, toff_t*) { return 0; }
void Unmap(thandle_t, void*, toff_t) {}

}  // namespace

TIFF* OpenMemoryTiff(MemoryTiff& file, const char* mode) {
    return TIFFClientOpen("memory", mode, &file, Read, Write, Seek, Close, SizeOf, Map, Unmap);
}

}  // namespace orvelin_cli
