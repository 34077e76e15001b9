#include "SenderLibrary.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <utility>

SendProc DllSendProc = nullptr;

SenderLibrary::SenderLibrary(SenderLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), entry_(std::exchange(other.entry_, nullptr)) {
}

SenderLibrary& SenderLibrary::operator=(SenderLibrary&& other) noexcept {
    if (this != &other) {
        Release();
        handle_ = std::exchange(other.handle_, nullptr);
        entry_ = std::exchange(other.entry_, nullptr);
    }
    return *this;
}

SenderLibrary::~SenderLibrary() {
    Release();
}

void SenderLibrary::Release() noexcept {
    if (handle_ == nullptr)
        return;
    // The shared entry must not outlive the code it points into.
    if (entry_ != nullptr && DllSendProc == entry_)
        DllSendProc = nullptr;
    dlclose(handle_);
    handle_ = nullptr;
    entry_ = nullptr;
}

SenderLibrary SenderLibrary::Load() {
    SenderLibrary library;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return library;
    const std::filesystem::path path = exe.parent_path() / SenderLibraryFile;
    library.handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return library;
}

SendProc SenderLibrary::Entry() {
    if (handle_ == nullptr)
        return nullptr;
    if (entry_ == nullptr)
        entry_ = reinterpret_cast<SendProc>(dlsym(handle_, SenderEntryName));
    if (entry_ != nullptr)
        DllSendProc = entry_;
    return entry_;
}
