#pragma once
#include "base/prelude.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Makes missing previews ahead of time and removes old ones, slowly, so that a large
// picture collection does not load the machine.
namespace nimb::preview {

struct GeneratorTimings {
    std::chrono::milliseconds beforePass{5'000};
    std::chrono::milliseconds afterPreview{3'000};  // made or attempted
    std::chrono::milliseconds afterPass{3'600'000};

    // The standard timings, each second lasting NIMB_PREVIEW_SECOND_MS milliseconds when
    // that variable holds a whole number from 1 (for tests only).
    static GeneratorTimings fromEnvironment();
};

// A preview file modified longer ago than this is removed.
inline constexpr std::chrono::seconds maxPreviewAge{24 * 60 * 60};

// The picture extensions covered, compared exactly: a.JPG is made on request only.
inline constexpr std::string_view coveredExtensions[] = {".jpg", ".jpeg", ".png", ".gif"};

// Whether `list` holds a text equal to `text`.
bool contains(std::string_view text, std::span<const std::string_view> list);

// One generator's work, paced by `wait`, which sleeps for the time given and answers
// false once the generator is to stop (it then stops at the next step). The walk also
// asks with a zero time before each folder.
class PreviewGenerator {
  public:
    using Wait = std::function<bool(std::chrono::milliseconds)>;
    PreviewGenerator(std::string previewFolder, GeneratorTimings timings, Wait wait);

    // Passes over `directories` until told to stop: wait, generate each, clearOld, wait.
    void run(const std::vector<std::string>& directories);
    // Makes the missing previews of the covered pictures below `directory`, walking each
    // folder in name order without following links, waiting after each preview made or
    // attempted. False once told to stop.
    bool generate(const std::string& directory);
    // Removes preview files older than maxPreviewAge from the preview folder.
    void clearOld();

  private:
    bool generateBelow(const std::string& folder);
    bool visitFile(const std::string& path);

    std::string previewFolder_;
    GeneratorTimings timings_;
    Wait wait_;
};

// The generator on a thread of its own, started by the constructor over `directories`;
// the destructor stops it promptly, whatever it is waiting for, and joins it.
class PreviewGeneratorDeamon {
  public:
    explicit PreviewGeneratorDeamon(std::vector<std::string> directories,
                                    GeneratorTimings timings = GeneratorTimings::fromEnvironment());
    ~PreviewGeneratorDeamon();
    PreviewGeneratorDeamon(const PreviewGeneratorDeamon&) = delete;
    PreviewGeneratorDeamon& operator=(const PreviewGeneratorDeamon&) = delete;

  private:
    bool waitUnlessStopped(std::chrono::milliseconds duration);

    std::mutex mutex_;
    std::condition_variable stopRequested_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace nimb::preview
