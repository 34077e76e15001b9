// Replacing a file's contents in one step, so that a reader (another instance of the program)
// sees either the old contents or the new, never a mixture, and a failure leaves the old file
// as it was.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The whole contents of a file, at most maxSize bytes. Throws std::system_error with the reason
// (errc::no_such_file_or_directory for a missing file, errc::file_too_large beyond maxSize).
std::string ReadWholeFile(const std::filesystem::path& path, std::size_t maxSize);

// Writes the contents to a new temporary file in the file's folder, flushes it to the disk and
// renames it over the file. A symbolic link is followed, so that the file it points to is
// replaced rather than the link; an existing file keeps its permissions. Throws
// std::system_error with the reason; the temporary file is then removed.
void ReplaceFileContents(const std::filesystem::path& path, std::string_view contents);
