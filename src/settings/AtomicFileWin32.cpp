// Windows: the new contents go to a temporary file in the file's folder, flushed to the disk,
// which then takes the old file's place. ReplaceFileW does that for an existing file and keeps
// its attributes and security; the old file is moved aside to a backup name meanwhile, so that
// whatever step fails, the old contents survive under the file's own name. A new file is
// simply moved into place with MoveFileExW.
#include "AtomicFile.h"

#include <windows.h>

#include <cwctype>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <type_traits>

namespace fs = std::filesystem;

// Older SDK headers lack it.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

namespace {

// Errors of the Win32 API, explained in the system's own words. The few failures this file
// finds by itself have texts of their own.
class WindowsCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }

    std::string message(int code) const override {
        switch (code) {
        case ERROR_FILE_READ_ONLY:
            return "The file is read-only";
        case ERROR_DIRECTORY_NOT_SUPPORTED:
            return "It is a folder, not a file";
        case ERROR_BAD_FILE_TYPE:
            return "It is a device, not a file";
        default:
            return SystemText(static_cast<DWORD>(code));
        }
    }

    std::error_condition default_error_condition(int code) const noexcept override {
        switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::errc::no_such_file_or_directory;
        case ERROR_ACCESS_DENIED:
            return std::errc::permission_denied;
        default:
            return {code, *this};
        }
    }

private:
    // UTF-8, without the closing full stop and line end.
    static std::string SystemText(DWORD code) {
        wchar_t* text = nullptr;
        const DWORD n =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::wstring wide =
            n > 0 ? std::wstring(text, n) : L"Windows error " + std::to_wstring(code);
        LocalFree(text);
        while (!wide.empty() && (std::iswspace(wide.back()) || wide.back() == L'.'))
            wide.pop_back();
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                             nullptr, 0, nullptr, nullptr);
        std::string utf8(size, '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                            size, nullptr, nullptr);
        return utf8;
    }
};

const std::error_category& Windows() {
    static const WindowsCategory category;
    return category;
}

[[noreturn]] void Throw(DWORD code) {
    throw std::system_error(static_cast<int>(code), Windows());
}

[[noreturn]] void ThrowLastError() {
    Throw(GetLastError());
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using File = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

File Open(const fs::path& path, DWORD access, DWORD share, DWORD disposition) {
    const HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        ThrowLastError();
    return File(handle);
}

// A name next to the target that nobody else uses: ".NAME.NUMBER.SUFFIX".
fs::path NameBeside(const fs::path& target, const wchar_t* suffix) {
    static std::mt19937 random(std::random_device{}());
    std::wstring name = L".";
    name += target.filename().wstring();
    name += L'.';
    name += std::to_wstring(random() % 1000000000);
    name += suffix;
    fs::path path = target;
    path.replace_filename(name);
    return path;
}

// A new file next to the target; removed again unless Keep() is called once it has taken the
// target's place.
class TemporaryFile {
public:
    explicit TemporaryFile(const fs::path& target) {
        for (int attempt = 0; !file_; ++attempt) {
            path_ = NameBeside(target, L".tmp");
            const HANDLE handle = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE)
                file_.reset(handle);
            else if (GetLastError() != ERROR_FILE_EXISTS || attempt == 100)
                ThrowLastError();
        }
    }
    ~TemporaryFile() {
        file_.reset();
        if (!kept_)
            DeleteFileW(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& Path() const { return path_; }

    void Write(std::string_view contents) {
        while (!contents.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1 << 20));
            DWORD written = 0;
            if (!WriteFile(file_.get(), contents.data(), chunk, &written, nullptr))
                ThrowLastError();
            contents.remove_prefix(written);
        }
    }
    // Flushes to the disk and closes: a full disk may only show here.
    void Close() {
        if (!FlushFileBuffers(file_.get()))
            ThrowLastError();
        if (!CloseHandle(file_.release()))
            ThrowLastError();
    }
    void Keep() { kept_ = true; }

private:
    fs::path path_;
    File file_;
    bool kept_ = false;
};

// Puts the written temporary file in the place of the existing target. The target's old
// contents go to a backup name first, and come back if the new file cannot take the place.
void ReplaceExisting(const fs::path& target, const fs::path& replacement) {
    const fs::path backup = NameBeside(target, L".bak");
    if (ReplaceFileW(target.c_str(), replacement.c_str(), backup.c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        DeleteFileW(backup.c_str());
        return;
    }
    const DWORD code = GetLastError();
    // The old file was moved aside but the new one could not follow: put it back. For the
    // other failures both files still have their own names.
    if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
        MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    Throw(code);
}

} // namespace

std::string ReadWholeFile(const fs::path& path, std::size_t maxSize) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        Throw(ERROR_DIRECTORY_NOT_SUPPORTED);
    const File file = Open(path, GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    // A device (NUL, COM1, a pipe) is no settings file, and reading it may never end.
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        Throw(ERROR_BAD_FILE_TYPE);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        ThrowLastError();
    if (static_cast<unsigned long long>(size.QuadPart) > maxSize)
        throw std::system_error(std::make_error_code(std::errc::file_too_large));

    std::string contents;
    char buffer[4096];
    DWORD read = 0;
    do {
        if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr))
            ThrowLastError();
        // The file may grow while it is read.
        if (contents.size() + read > maxSize)
            throw std::system_error(std::make_error_code(std::errc::file_too_large));
        contents.append(buffer, read);
    } while (read > 0);
    return contents;
}

namespace {

// The file that replacing path replaces: through a symbolic link the real file.
fs::path ReplacedFile(const fs::path& path) {
    std::error_code error;
    if (fs::is_symlink(path, error)) {
        const fs::path real = fs::canonical(path, error);
        if (!error)
            return real;
    }
    return path;
}

// Whether the target exists; throws when it is not to be replaced.
bool CheckReplaceableTarget(const fs::path& target) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        Throw(ERROR_DIRECTORY_NOT_SUPPORTED);
    // The user marked it so: it is left alone.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        Throw(ERROR_FILE_READ_ONLY);
    return exists;
}

} // namespace

// The C++ library's create_directories reports a missing drive as "File name too long" under
// Wine: each folder is made here, and a missing drive named.
void CreateFolders(const fs::path& folder) {
    const auto utf8 = [](const fs::path& path) {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    };
    const fs::path root = folder.root_path();
    if (!root.empty() && GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR)
        throw UnsuitableFile(std::errc::no_such_file_or_directory,
                             "The drive " + utf8(folder.root_name()) + " does not exist");
    fs::path path = root;
    for (const fs::path& part : folder.relative_path()) {
        if (part.empty())
            continue; // a trailing separator
        path /= part;
        if (CreateDirectoryW(path.c_str(), nullptr))
            continue;
        // An existing folder may also answer "access denied" (a protected one above the
        // user's own): what is there counts, not the error.
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            Throw(error);
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
            throw UnsuitableFile(std::errc::not_a_directory,
                                 utf8(path) + " is a file, not a folder");
    }
}

void CheckReplaceable(const fs::path& path) {
    CheckReplaceableTarget(ReplacedFile(path));
}

void ReplaceFileContents(const fs::path& path, std::string_view contents) {
    const fs::path target = ReplacedFile(path);
    const bool exists = CheckReplaceableTarget(target);

    TemporaryFile temporary(target);
    temporary.Write(contents);
    temporary.Close();
    if (exists)
        ReplaceExisting(target, temporary.Path());
    else if (!MoveFileExW(temporary.Path().c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ThrowLastError();
    temporary.Keep();
}
