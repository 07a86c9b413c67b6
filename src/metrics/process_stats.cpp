/*
 * Reads this process's CPU time, memory, descriptor count and start time from /proc, afresh on
 * each call. Missing stat, statm or boot time gives no result at all, while an unreadable
 * descriptor folder merely gives a count of 0. Kernel ticks and pages are converted to seconds and
 * bytes at the end.
 */
#include "metrics/process_stats.hpp"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace nimb::metrics {

namespace {

std::optional<std::string> firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

std::optional<double> bootTime() {
    std::ifstream in("/proc/stat");
    // Skips the six characters of "btime " and parses the seconds since the epoch that follow.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("btime ")) return std::stod(line.substr(6));
    return std::nullopt;
}

std::uint64_t countOpenDescriptors() {
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/proc/self/fd"), ::closedir);
    if (!folder) return 0;
    // Names starting with a dot are the folder's own entries, not descriptors.
    std::uint64_t count = 0;
    while (const dirent* entry = ::readdir(folder.get()))
        if (entry->d_name[0] != '.') ++count;
    return count > 0 ? count - 1 : 0;  // less the one this reading holds
}

}  // namespace

std::optional<ProcessStats> readProcessStats() {
    const auto stat = firstLine("/proc/self/stat");
    const auto statm = firstLine("/proc/self/statm");
    const auto boot = bootTime();
    if (!stat || !statm || !boot) return std::nullopt;
    // The command name, in parentheses, may hold spaces: fields are counted after it.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Skips the parenthesis and the space, so the first word read is field 3: "7 (a b) S 1" starts
    // at "S".
    std::istringstream fields(stat->substr(close + 2));
    std::string field;
    double utime = 0, stime = 0, start = 0;
    for (int number = 3; fields >> field; ++number) {
        if (number == 14) utime = std::stod(field);
        if (number == 15) stime = std::stod(field);
        // Start time, in ticks after boot; nothing later is needed.
        if (number == 22) {
            start = std::stod(field);
            break;
        }
    }
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::istringstream pages(*statm);
    std::uint64_t size = 0, resident = 0;
    // The first two numbers are in pages; the second is resident memory.
    pages >> size >> resident;
    ProcessStats stats;
    // With 100 ticks a second, 150 user and 50 system ticks make 2 s.
    stats.cpuSeconds = (utime + stime) / ticks;
    stats.residentBytes = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    stats.openDescriptors = countOpenDescriptors();
    stats.startTimeSeconds = *boot + start / ticks;
    return stats;
}

}  // namespace nimb::metrics
