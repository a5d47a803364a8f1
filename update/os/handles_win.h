#pragma once
#include <windows.h>

#include <utility>

// One owner per kind of Windows handle: copying deleted, moving hands the handle over. A handle is held when it
// is neither null nor INVALID_HANDLE_VALUE, since the calls that make them fail with one or the other.
template <class Handle, class Closer> class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, Handle{})) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.handle_, Handle{}));
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Handle get() const { return handle_; }
    explicit operator bool() const { return Held(handle_); }
    void reset(Handle handle = Handle{}) {
        if (Held(handle_))
            Closer{}(handle_);
        handle_ = handle;
    }

private:
    static bool Held(Handle handle) {
        return handle != Handle{} && reinterpret_cast<HANDLE>(handle) != INVALID_HANDLE_VALUE;
    }
    Handle handle_{};
};

struct KernelHandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
struct FindHandleCloser {
    void operator()(HANDLE handle) const { FindClose(handle); }
};
struct ModuleCloser {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
struct MappedViewCloser {
    void operator()(void* view) const { UnmapViewOfFile(view); }
};

// Files and events (CreateFileW, CreateEventW, OpenProcess, ...).
using UniqueKernelHandle = UniqueHandle<HANDLE, KernelHandleCloser>;
// A search of FindFirstFileExW.
using UniqueFindHandle = UniqueHandle<HANDLE, FindHandleCloser>;
// A library of LoadLibraryW.
using UniqueModule = UniqueHandle<HMODULE, ModuleCloser>;
// A view of MapViewOfFile.
using UniqueMappedView = UniqueHandle<void*, MappedViewCloser>;
