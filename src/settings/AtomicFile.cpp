// POSIX systems; Windows replaces a file its own way (AtomicFileWin32.cpp).
#include "AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void ThrowErrno() {
    throw std::system_error(errno, std::generic_category());
}

// Why a file of this type cannot serve as a whole file; nothing for a regular file.
std::optional<std::string> NotRegularReason(fs::file_type type) {
    switch (type) {
    case fs::file_type::regular:
    case fs::file_type::not_found:
    case fs::file_type::none:
        return std::nullopt;
    case fs::file_type::directory:
        return "it is a folder, not a regular file";
    case fs::file_type::fifo:
        return "it is a named pipe (FIFO), not a regular file";
    case fs::file_type::character:
        return "it is a character device, not a regular file";
    case fs::file_type::block:
        return "it is a block device, not a regular file";
    case fs::file_type::socket:
        return "it is a socket, not a regular file";
    default:
        return "it is not a regular file";
    }
}

fs::file_type TypeOf(mode_t mode) {
    if (S_ISREG(mode))
        return fs::file_type::regular;
    if (S_ISDIR(mode))
        return fs::file_type::directory;
    if (S_ISFIFO(mode))
        return fs::file_type::fifo;
    if (S_ISCHR(mode))
        return fs::file_type::character;
    if (S_ISBLK(mode))
        return fs::file_type::block;
    if (S_ISSOCK(mode))
        return fs::file_type::socket;
    return fs::file_type::unknown;
}

// Throws UnsuitableFile when something other than a regular file is there.
void CheckRegular(const fs::file_status& status) {
    if (const auto reason = NotRegularReason(status.type()))
        throw UnsuitableFile(std::errc::invalid_argument, *reason);
}

// A new file next to the target under a name nobody else uses; removed again unless Keep()
// is called once it has been renamed.
class TemporaryFile {
public:
    explicit TemporaryFile(const fs::path& target) {
        std::random_device seed;
        std::mt19937 random(seed());
        for (int attempt = 0; fd_ < 0; ++attempt) {
            // Hidden, and named after the file it stands in for.
            std::string name(".");
            name += target.filename().string();
            name += '.';
            name += std::to_string(random() % 1000000000);
            name += ".tmp";
            path_ = target;
            path_.replace_filename(name);
            fd_ = open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (fd_ < 0 && (errno != EEXIST || attempt == 100))
                ThrowErrno();
        }
    }
    ~TemporaryFile() {
        if (fd_ >= 0)
            close(fd_);
        if (!kept_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& Path() const { return path_; }
    int Descriptor() const { return fd_; }

    void Write(std::string_view contents) {
        while (!contents.empty()) {
            const ssize_t written = write(fd_, contents.data(), contents.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                ThrowErrno();
            contents.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // Flushes to the disk and closes: a full disk may only show here.
    void Close() {
        if (fsync(fd_) != 0)
            ThrowErrno();
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0)
            ThrowErrno();
    }
    void Keep() { kept_ = true; }

private:
    fs::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

} // namespace

std::string ReadWholeFile(const fs::path& path, std::size_t maxSize) {
    // Looked at before opening: opening a device may act on it (a serial port's lines).
    std::error_code error;
    CheckRegular(fs::status(path, error));
    // Whatever took its place meanwhile: without O_NONBLOCK a named pipe would hold the open
    // until some program writes to it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        ThrowErrno();
    struct stat info {};
    std::FILE* file = nullptr;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        file = fdopen(fd, "rb");
    if (file == nullptr) {
        const int saved = errno;
        close(fd);
        if (info.st_mode != 0)
            CheckRegular(fs::file_status(TypeOf(info.st_mode)));
        errno = saved;
        ThrowErrno();
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
    std::string contents;
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (contents.size() + read > maxSize)
            throw std::system_error(std::make_error_code(std::errc::file_too_large));
        contents.append(buffer, read);
    }
    if (std::ferror(file))
        ThrowErrno();
    return contents;
}

namespace {

// The file that replacing path replaces: through a symbolic link (a settings file kept with
// other dotfiles) the real file.
fs::path ReplacedFile(const fs::path& path) {
    std::error_code error;
    if (fs::is_symlink(path, error)) {
        const fs::path real = fs::canonical(path, error);
        if (!error)
            return real;
    }
    return path;
}

void CheckReplaceableTarget(const fs::path& target) {
    // A folder the user may write to lets a rename replace any file in it; the file's own
    // permissions say whether it is to be changed.
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (!fs::exists(status))
        return;
    CheckRegular(status);
    constexpr fs::perms writable =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if ((status.permissions() & writable) == fs::perms::none)
        throw UnsuitableFile(std::errc::permission_denied, "the file is read-only");
    // Writable, but not by this user (another user's file).
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
        ThrowErrno();
}

} // namespace

void CreateFolders(const fs::path& folder) {
    fs::create_directories(folder);
}

void CheckReplaceable(const fs::path& path) {
    CheckReplaceableTarget(ReplacedFile(path));
}

void ReplaceFileContents(const fs::path& path, std::string_view contents) {
    const fs::path target = ReplacedFile(path);
    CheckReplaceableTarget(target);

    TemporaryFile temporary(target);
    struct stat old {};
    if (stat(target.c_str(), &old) == 0)
        fchmod(temporary.Descriptor(), old.st_mode & 07777);
    temporary.Write(contents);
    temporary.Close();
    fs::rename(temporary.Path(), target); // replaces the old file as one step
    temporary.Keep();

    // The rename itself reaches the disk with the folder; nothing to undo if this fails.
    const int folder = open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
}
