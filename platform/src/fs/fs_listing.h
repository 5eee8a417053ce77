// Folder listings kept for lookups that ignore case: a name missing in the case given is
// found, or known missing, without reading the whole folder again while it is unchanged.
#pragma once
#include <sys/stat.h>

#include <string>

namespace qnzfs {

// Answers the on-disk name of the entry of the folder `dirFd` (its fstat in *folder) whose
// name equals `want` ignoring case, or "" when none does. Reads the folder only when no
// listing of it is kept that is known to be current.
std::string FindIgnoringCase(int dirFd, const struct stat& folder, const std::u16string& want);

}  // namespace qnzfs
