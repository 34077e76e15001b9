// Replacing a file's contents in one step, so that a reader (another instance of the program)
// sees either the old contents or the new, never a mixture, and a failure leaves the old file
// as it was.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

// A file that is there but not to be read or replaced as a whole: something other than a
// regular file (a named pipe would block the reader, and a rename would replace a device), or
// one whose permissions allow no writing. what() says which in the user's words, such as "it is
// a named pipe (FIFO), not a regular file" or "the file is read-only"; the code is
// errc::invalid_argument or errc::permission_denied.
class UnsuitableFile : public std::system_error {
public:
    UnsuitableFile(std::errc code, std::string reason)
        : std::system_error(std::make_error_code(code)), reason_(std::move(reason)) {}
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string reason_;
};

// The whole contents of a regular file, at most maxSize bytes; opening never waits for a
// writer. Throws UnsuitableFile for anything else, or std::system_error with the reason
// (errc::no_such_file_or_directory for a missing file, errc::file_too_large beyond maxSize).
std::string ReadWholeFile(const std::filesystem::path& path, std::size_t maxSize);

// Writes the contents to a new temporary file in the file's folder, flushes it to the disk and
// renames it over the file. A symbolic link is followed, so that the file it points to is
// replaced rather than the link; an existing file keeps its permissions. An existing file that
// is not a regular file, or that its permissions (or, on POSIX systems, its owner) keep this
// user from writing, is left alone: the folder's permissions alone would let a rename replace
// it (UnsuitableFile). Throws std::system_error with the reason; the temporary file is then
// removed.
void ReplaceFileContents(const std::filesystem::path& path, std::string_view contents);

// Makes the folder and the folders above it that are missing. Throws std::system_error with the
// reason: a drive that is not there, or a file where a folder should be, is named as such
// (UnsuitableFile).
void CreateFolders(const std::filesystem::path& folder);

// Throws what ReplaceFileContents would throw before writing anything: the file is there but
// is not to be replaced, or this user may not write it. Nothing for a file it would replace or
// create; whether the folder allows it, or the disk has room, only writing shows.
void CheckReplaceable(const std::filesystem::path& path);
