#pragma once
// Reading and replacing a small file that someone else may control (a
// settings store in a group-writable folder): it is a regular file or
// nothing. A symbolic link is never followed, a device, FIFO or folder at
// the path is never opened for reading nor written through, and a file is
// replaced by renaming a new one over it, so no write ever lands on what the
// path pointed to.
//
// Standard C++ and POSIX only, so that any folder can use it.

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace regularfile {

// What stands at a path itself (lstat), said as the rest of a sentence that
// begins with the path: "is a symbolic link to /etc/shadow", "is a FIFO",
// "is a character device", "is a directory". Empty for a regular file or
// nothing at all.
std::string WhatIsAt(const std::string &path);

enum class Status {
    Ok,
    Missing,          // nothing at the path
    NotRegular,       // something other than a regular file stands there
    TooLarge,         // a regular file longer than the limit
    PermissionDenied, // the process may not read it, or not write the folder
    Changed,          // Replace: the path no longer names what was read
    Failed,           // any other system error
};

struct ReadResult
{
    Status status = Status::Failed;
    std::string bytes;  // Ok: the whole file
    std::string reason; // not Ok or Missing: the rest of a sentence after the path
    int error = 0;      // the errno behind PermissionDenied and Failed
    struct stat info
    {
    }; // Ok: the file as read (mode, owner, group)
};

// Opens path without following a symbolic link, without blocking (a FIFO
// gives no hang) and without becoming its controlling terminal, checks with
// fstat that it is a regular file of at most limit bytes, and reads it. At
// most limit + 1 bytes are ever read, so a file that grows meanwhile is
// refused too. A path that is no regular file is looked at only with lstat,
// never opened.
ReadResult Read(const std::string &path, std::size_t limit);

struct WriteResult
{
    Status status = Status::Failed;
    std::string reason; // not Ok: the rest of a sentence after the path
    int error = 0;
};

// Replaces the file at path by one holding bytes: a new file created
// exclusively in the same folder, written and synced, given the mode (the
// permission bits) and group of previous, and, when this process is root,
// its owner too; then renamed over path and the folder synced.
// previous is the file as Read found it, or null when Read found nothing:
// just before the rename the path must still be a regular file (or still
// be absent), otherwise nothing is replaced (Changed). The new file is
// removed again on every failure. The folder must exist.
// fresh: when previous is null, the mode, group and (for root) owner the
// new file gets instead of the umask's; null: the umask's.
WriteResult Replace(const std::string &path, std::string_view bytes, const struct stat *previous,
                    const struct stat *fresh = nullptr);

// "mode 0644", for messages.
std::string ModeText(mode_t mode);
// The name of a user or group, or its number as text when it has none.
std::string UserName(uid_t uid);
std::string GroupName(gid_t gid);
// The folder part of path ("." for a bare name).
std::string FolderOf(const std::string &path);

} // namespace regularfile
