// SPDX-License-Identifier: MIT
#include "Options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace kivplay {

namespace {

constexpr int maxSide = 16384;

bool parseCount(const std::string& text, long long& value)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < 1)
        return false;
    value = parsed;
    return true;
}

bool parseSide(const std::string& text, int& value)
{
    long long parsed = 0;
    if (!parseCount(text, parsed) || parsed > maxSide)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool parseFormat(std::string text, FormatChoice& format)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == "i420")
        format = FormatChoice::I420;
    else if (text == "yv12")
        format = FormatChoice::YV12;
    else if (text == "yuy2")
        format = FormatChoice::YUY2;
    else if (text == "rgb")
        format = FormatChoice::RGB;
    else
        return false;
    return true;
}

// "NAME.png" in any case, NAME not empty and not ending in a folder separator.
bool endsWithPng(const std::string& name)
{
    static const char suffix[] = ".png";
    const std::size_t length = sizeof suffix - 1;
    if (name.size() <= length)
        return false;
    const char before = name[name.size() - length - 1];
    if (before == '/' || before == '\\')
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - length + i])) != suffix[i])
            return false;
    return true;
}

} // namespace

bool parseSize(const std::string& text, Size& size)
{
    std::string::size_type x = text.find_first_of("xX");
    if (x == std::string::npos)
        return false;
    Size parsed;
    if (!parseSide(text.substr(0, x), parsed.width) || !parseSide(text.substr(x + 1), parsed.height))
        return false;
    size = parsed;
    return true;
}

ParseResult parseOptions(const std::vector<std::string>& args, PlayOptions& options,
                         std::string& error)
{
    PlayOptions parsed;
    bool haveFile = false;
    bool haveSize = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (haveFile) {
                error = "only one FILE may be given (got '" + parsed.file + "' and '" + arg + "')";
                return ParseResult::Error;
            }
            parsed.file = arg;
            haveFile = true;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        std::string::size_type eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        auto takeValue = [&](std::string& out) {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = "option " + arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto noValue = [&]() {
            if (inlineValue) {
                error = "option " + arg + " takes no value";
                return false;
            }
            return true;
        };

        if (arg == "--help" || arg == "-h") {
            if (!noValue())
                return ParseResult::Error;
            parsed.help = true;
        } else if (arg == "--version") {
            if (!noValue())
                return ParseResult::Error;
            parsed.version = true;
        } else if (arg == "--format") {
            if (!takeValue(value))
                return ParseResult::Error;
            if (!parseFormat(value, parsed.format)) {
                error = "unknown format '" + value + "' for --format (use i420, yv12, yuy2 or rgb)";
                return ParseResult::Error;
            }
        } else if (arg == "--size" || arg == "--window") {
            if (!takeValue(value))
                return ParseResult::Error;
            haveSize = haveSize || arg == "--size";
            Size& target = arg == "--size" ? parsed.patternSize : parsed.window;
            if (!parseSize(value, target)) {
                error = "bad size '" + value + "' for " + arg + " (use WxH, each side 1 to " +
                        std::to_string(maxSide) + ")";
                return ParseResult::Error;
            }
        } else if (arg == "--frames") {
            if (!takeValue(value))
                return ParseResult::Error;
            if (!parseCount(value, parsed.frames)) {
                error = "bad frame count '" + value + "' for --frames (use a whole number >= 1)";
                return ParseResult::Error;
            }
        } else if (arg == "--loop") {
            if (!noValue())
                return ParseResult::Error;
            parsed.loop = true;
        } else if (arg == "--untimed") {
            if (!noValue())
                return ParseResult::Error;
            parsed.untimed = true;
        } else if (arg == "--verbose" || arg == "-v") {
            if (!noValue())
                return ParseResult::Error;
            parsed.verbose = true;
        } else if (arg == "--screenshot") {
            if (!takeValue(value))
                return ParseResult::Error;
            if (value.empty()) {
                error = "option --screenshot needs a file name";
                return ParseResult::Error;
            }
            // PNG is the one format written, so a name that promises another is refused rather
            // than given PNG bytes under it.
            if (!endsWithPng(value)) {
                error = "the screenshot '" + value + "' is not a .png name (PNG is what is written)";
                return ParseResult::Error;
            }
            parsed.screenshot = value;
        } else {
            error = "unknown option '" + arg + "'";
            return ParseResult::Error;
        }
    }
    if (haveSize && haveFile && !parsed.help && !parsed.version) {
        error = "--size sets the test pattern's size; a file plays at its own (use --window)";
        return ParseResult::Error;
    }
    options = parsed;
    return parsed.help ? ParseResult::Help : parsed.version ? ParseResult::Version : ParseResult::Ok;
}

const char* usageText()
{
    return "usage: kivplay [OPTIONS] [FILE]\n"
           "Plays the video of FILE through kivrender into a window; without FILE, an animated\n"
           "test pattern. It plays no audio. The window takes the picture's display aspect\n"
           "(non-square samples widen or narrow it), and a stream marked as turned by 90, 180\n"
           "or 270 degrees is shown upright; other angles and mirroring are ignored.\n"
           "\n"
           "  --format i420|yv12|yuy2|rgb  picture layout handed to the renderer\n"
           "                               (default: the decoder's own if it is one of them, else i420)\n"
           "  --size WxH                   size of the test pattern (default 640x360)\n"
           "  --window WxH                 window size (default: the picture's size, in its\n"
           "                               display aspect)\n"
           "  --frames N                   stop after N pictures\n"
           "  --loop                       start again at the end\n"
           "  --untimed                    no clock: hand pictures over as fast as possible\n"
           "  --screenshot FILE.png        save the window's content as PNG when done (the\n"
           "                               name must end in .png)\n"
           "  -v, --verbose                show the decoder's own warnings and errors\n"
           "  --version                    print the version of kivrender and exit\n"
           "  --help                       this text\n"
           "\n"
           "Keys in the window: space pauses and resumes, q or Escape quits.\n"
           "Exit status: 0 done, 1 a file or display problem (or the window was closed by\n"
           "another program), 2 a usage error, 130 and 143 after SIGINT and SIGTERM.\n";
}

} // namespace kivplay
