/*
 * Takes write permission from a folder and, for root, the overriding capability from the calling
 * thread, then restores both on destruction. Capabilities belong to a thread, so the object must
 * be destroyed on the thread that made it.
 */
#include "ReadOnlyFolder.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace {

// Switches CAP_DAC_OVERRIDE in the thread's effective set; false when that fails.
bool SetDacOverride(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned bit = 1u << CAP_DAC_OVERRIDE;
    // Only the effective set changes; the capability stays permitted, which lets the destructor
    // raise it again.
    data[0].effective = on ? (data[0].effective | bit) : (data[0].effective & ~bit);
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(std::string path) : path_(std::move(path)) {
    struct stat info {};
    stat(path_.c_str(), &info);
    mode_ = info.st_mode & 07777;
    // Clears write for owner, group and others: 0755 becomes 0555.
    chmod(path_.c_str(), mode_ & ~0222u);
    overrideSetAside_ = geteuid() == 0 && SetDacOverride(false);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (overrideSetAside_)
        SetDacOverride(true);
    chmod(path_.c_str(), mode_);
}

bool ReadOnlyFolder::IsReadOnly() const {
    const std::string probe = path_ + "/.probe";
    const int fd = open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    close(fd);
    unlink(probe.c_str());
    return false;
}
