/*
 * Converts a stat result into a FileInfo, whose field order the positional initialiser must
 * follow.
 */
#include "fs/file_info.hpp"

#include <sys/stat.h>

namespace nimb::fs {

FileInfo infoOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, S_ISDIR(st.st_mode),
            static_cast<std::uint64_t>(st.st_ino), st.st_mtim.tv_nsec};
}

}  // namespace nimb::fs
