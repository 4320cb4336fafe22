// kivplay: plays a video file (or the built-in test pattern) through kivrender, the way a
// player program uses the library: one CRender bound to its window, pictures pushed as fast as
// they are decoded, the renderer pacing them against the player's clock.
#include "FrameSource.h"
#include "Options.h"
#include "PlayClock.h"
#include "Render.h"
#include "VideoWindow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define kivIsTerminal(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define kivIsTerminal(f) isatty(fileno(f))
#endif

using namespace kivplay;

namespace {

std::atomic<bool> quitRequested{false};
std::atomic<CPlayClock*> activeClock{nullptr};

extern "C" void onSignal(int)
{
    quitRequested = true;
    if (CPlayClock* clock = activeClock.load())
        clock->stop(); // a renderer waiting on a paused clock lets go at once
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "kivplay: %s\n", message.c_str());
    return 1;
}

using Seconds = std::chrono::duration<double>;

struct Statistics {
    long long frames = 0;
    long long late = 0;
    unsigned int maxLateMs = 0;
};

class CStatusLine {
public:
    explicit CStatusLine(bool enabled) : enabled(enabled) {}
    void restart() { lastAt = std::chrono::steady_clock::now(); }

    void update(const Statistics& stats, unsigned int clockMs, bool paused, bool force = false)
    {
        if (!enabled)
            return;
        const auto now = std::chrono::steady_clock::now();
        const double since = Seconds(now - lastAt).count();
        if (!force && since < 0.25)
            return;
        const double fps = since > 0 ? (stats.frames - lastFrames) / since : 0;
        std::fprintf(stderr, "\r%9.2f s  frames %7lld  fps %6.1f  late %lld (max %u ms)%s   ",
                     clockMs == 0xFFFFFFFFu ? 0.0 : clockMs / 1000.0, stats.frames, fps, stats.late,
                     stats.maxLateMs, paused ? "  paused" : "");
        std::fflush(stderr);
        lastAt = now;
        lastFrames = stats.frames;
        shown = true;
    }
    void finish()
    {
        if (shown)
            std::fputc('\n', stderr);
    }

private:
    bool enabled;
    bool shown = false;
    std::chrono::steady_clock::time_point lastAt = std::chrono::steady_clock::now();
    long long lastFrames = 0;
};

} // namespace

int main(int argc, char** argv)
{
    PlayOptions options;
    std::string error;
    switch (parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    case ParseResult::Help:
        std::fputs(usageText(), stdout);
        return 0;
    case ParseResult::Error:
        std::fprintf(stderr, "kivplay: %s\nTry 'kivplay --help'.\n", error.c_str());
        return 2;
    case ParseResult::Ok:
        break;
    }

    std::unique_ptr<IFrameSource> source =
        options.file.empty() ? openPatternSource(options.patternSize.width, options.patternSize.height)
                             : openFileSource(options.file, error);
    if (!source)
        return fail(error);
    const SourceInfo info = source->info();
    const enuPixFmt format = formatFor(options.format, info.native);
    source->setFormat(format);

    // The first picture is decoded before anything is shown, so that a file that opens but
    // cannot be decoded is reported as such.
    Picture picture;
    ReadResult read = source->next(picture, error);
    if (read == ReadResult::Error)
        return fail("'" + options.file + "': " + error);
    if (read == ReadResult::End)
        return fail("'" + options.file + "' holds no pictures");

    const int windowWidth = options.window.width ? options.window.width : info.width;
    const int windowHeight = options.window.height ? options.window.height : info.height;
    CPlayClock clock;
    WindowHandlers handlers;
    handlers.togglePause = [&clock] { clock.togglePause(); };
    handlers.quit = [&clock] {
        quitRequested = true;
        clock.stop();
    };
    std::unique_ptr<IVideoWindow> window = openVideoWindow(
        windowWidth, windowHeight,
        "kivplay - " + (options.file.empty() ? std::string("test pattern") : options.file), handlers,
        error);
    if (!window)
        return fail(error);

    CRender render;
    if (render.Init(window->handle(), info.width, info.height, format) != 0)
        return fail(std::string("the renderer cannot show ") + formatName(format) + " " +
                    std::to_string(info.width) + "x" + std::to_string(info.height) +
                    " pictures in this window");
    if (!options.untimed)
        render.setPlayer(&clock);

    activeClock = &clock;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    const unsigned short frameRate = static_cast<unsigned short>(
        std::min(65535L, std::max(1L, std::lround(info.framesPerSecond))));
    const std::uint32_t frameIntervalMs =
        static_cast<std::uint32_t>(std::lround(1000.0 / std::max(info.framesPerSecond, 0.001)));
    std::fprintf(stderr, "kivplay: %s, %dx%d at %.3g fps, shown as %s in a %dx%d window%s\n",
                 info.description.c_str(), info.width, info.height, info.framesPerSecond,
                 formatName(format), windowWidth, windowHeight, options.untimed ? ", untimed" : "");

    Statistics stats;
    CStatusLine status(kivIsTerminal(stderr) != 0);
    std::uint32_t loopOffset = 0, lastTimestamp = 0;
    int exitCode = 0;
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    clock.start();
    status.restart();
    while (!quitRequested) {
        mediaParam param{};
        param.frameRate = frameRate;
        param.timestamp = lastTimestamp = loopOffset + picture.timestampMs;
        const unsigned int arrivedAt = clock.getPlayTime();
        if (!options.untimed && arrivedAt != 0xFFFFFFFFu && arrivedAt > param.timestamp) {
            ++stats.late;
            stats.maxLateMs = std::max(stats.maxLateMs, arrivedAt - param.timestamp);
        }
        render.InputData(picture.bytes.data(), static_cast<unsigned int>(picture.bytes.size()),
                         options.untimed ? nullptr : &param);
        ++stats.frames;
        status.update(stats, clock.getPlayTime(), clock.paused());
        if (options.frames && stats.frames >= options.frames)
            break;

        read = source->next(picture, error);
        if (read == ReadResult::End && options.loop) {
            loopOffset = lastTimestamp + frameIntervalMs;
            if (!source->rewind(error))
                read = ReadResult::Error;
            else
                read = source->next(picture, error);
        }
        if (read == ReadResult::Error) {
            status.finish();
            std::fprintf(stderr, "kivplay: '%s': %s\n", options.file.c_str(), error.c_str());
            exitCode = 1;
            break;
        }
        if (read == ReadResult::End)
            break;
    }
    const double wallSeconds = Seconds(std::chrono::steady_clock::now() - wallStart).count();
    const double cpuSeconds = processCpuSeconds() - cpuStart;
    status.update(stats, clock.getPlayTime(), false, true);
    status.finish();

    if (!options.screenshot.empty()) {
        RgbImage image;
        if (!window->capture(image, error) || !writePng(options.screenshot, image, error)) {
            std::fprintf(stderr, "kivplay: screenshot: %s\n", error.c_str());
            exitCode = 1;
        } else {
            std::fprintf(stderr, "kivplay: screenshot written to %s\n", options.screenshot.c_str());
        }
    }
    activeClock = nullptr;
    render.UnInit();

    std::printf("kivplay: %lld frames in %.2f s, %.2f fps, CPU %.3f ms/frame, %lld late (max %u ms)\n",
                stats.frames, wallSeconds, wallSeconds > 0 ? stats.frames / wallSeconds : 0.0,
                stats.frames ? cpuSeconds * 1000 / stats.frames : 0.0, stats.late, stats.maxLateMs);
    return exitCode;
}
