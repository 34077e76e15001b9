// Makes a folder read-only for the calling thread for as long as it lives, also when the tests
// run as root: the folder loses its write permission and, since root would write anyway, the
// thread sets aside the capability that overrides permissions. Both come back at the end.
#pragma once

#include <string>

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Whether creating a file in the folder really fails now.
    bool IsReadOnly() const;

private:
    std::string path_;
    unsigned mode_ = 0;
    bool overrideSetAside_ = false;
};
