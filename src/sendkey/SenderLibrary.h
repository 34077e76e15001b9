// The optional external sender library. It exports one C function,
//     int32_t fw32sndkey_send(const unsigned char* keyString);
// (on Windows: FW32SNDKEY.DLL, the export with ordinal 1), which receives a pointer to a key
// string's length byte and types the string its own way.
#pragma once

#include <cstdint>

using SendProc = std::int32_t (*)(const unsigned char* keyString);

#ifdef _WIN32
inline constexpr const char* SenderLibraryFile = "FW32SNDKEY.DLL";
inline constexpr int SenderEntryOrdinal = 1;
#else
inline constexpr const char* SenderLibraryFile = "libfw32sndkey.so";
inline constexpr const char* SenderEntryName = "fw32sndkey_send";
#endif

// The entry of the loaded library, shared by every sender; null until it is first found.
extern SendProc DllSendProc;

// Owns one loaded copy of the library.
class SenderLibrary {
public:
    SenderLibrary() = default;
    SenderLibrary(SenderLibrary&& other) noexcept;
    SenderLibrary& operator=(SenderLibrary&& other) noexcept;
    SenderLibrary(const SenderLibrary&) = delete;
    SenderLibrary& operator=(const SenderLibrary&) = delete;
    ~SenderLibrary();

    // Loads the library from the directory of the running executable, by absolute path only:
    // never from the current directory or a search path, where anyone who can write there
    // would get code run inside this program. Empty when there is no such library.
    static SenderLibrary Load();

    bool Loaded() const { return handle_ != nullptr; }

    // The library's entry, also stored in DllSendProc; null when not loaded or not exported.
    SendProc Entry();

private:
    void Release() noexcept;

    void* handle_ = nullptr;
    SendProc entry_ = nullptr;
};
