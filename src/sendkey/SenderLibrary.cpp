#include "SenderLibrary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <filesystem>
#include <string>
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
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
    entry_ = nullptr;
}

#ifdef _WIN32

namespace {

// The full path of the running executable; empty when it cannot be had.
std::wstring ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2); // cut short: try again with more room
    }
}

} // namespace

SenderLibrary SenderLibrary::Load() {
    SenderLibrary library;
    const std::filesystem::path exe = ExecutablePath();
    if (exe.empty())
        return library;
    const std::filesystem::path path = exe.parent_path() / SenderLibraryFile;
    // By full path, and the library's own imports from its folder and System32 only: never the
    // current folder or PATH. No "cannot load" box for a damaged file: it is simply not there.
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    library.handle_ = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetThreadErrorMode(previousMode, nullptr);
    return library;
}

SendProc SenderLibrary::Entry() {
    if (handle_ == nullptr)
        return nullptr;
    if (entry_ == nullptr) {
        const FARPROC proc =
            GetProcAddress(static_cast<HMODULE>(handle_), MAKEINTRESOURCEA(SenderEntryOrdinal));
        // FARPROC stands for any function; the export's own type is SendProc.
        entry_ = reinterpret_cast<SendProc>(reinterpret_cast<void*>(proc));
    }
    if (entry_ != nullptr)
        DllSendProc = entry_;
    return entry_;
}

#else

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

#endif
