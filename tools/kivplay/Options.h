// SPDX-License-Identifier: MIT
// Command line of kivplay. Parsing never exits or prints: it fills the options or an error
// message, so the caller decides how to report and tests can check every case.
#ifndef KIVPLAY_OPTIONS_H
#define KIVPLAY_OPTIONS_H

#include <string>
#include <vector>

namespace kivplay {

enum class FormatChoice { Auto, I420, YV12, YUY2, RGB };

struct Size {
    int width = 0;
    int height = 0;
};

struct PlayOptions {
    std::string file;                // empty: the built-in pattern
    FormatChoice format = FormatChoice::Auto;
    Size patternSize{640, 360};
    Size window;                     // 0 x 0: the picture's own size
    long long frames = 0;            // 0: no limit
    bool loop = false;
    bool untimed = false;
    std::string screenshot;          // empty: no screenshot
    bool verbose = false;            // the decoder's own warnings and errors on stderr
    bool help = false;
    bool version = false;
};

// Help wins over Version, and both over playing.
enum class ParseResult { Ok, Help, Version, Error };

ParseResult parseOptions(const std::vector<std::string>& args, PlayOptions& options,
                         std::string& error);

// "WxH" with both sides in 1..16384; anything else (signs, spaces, trailing text) is refused.
bool parseSize(const std::string& text, Size& size);

const char* usageText();

} // namespace kivplay

#endif
