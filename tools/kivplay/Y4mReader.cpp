// SPDX-License-Identifier: MIT
#include "Y4mReader.h"

#include "FrameSource.h"
#include "PixelConvert.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace kivplay {

namespace {

constexpr char magic[] = "YUV4MPEG2";
constexpr int maxSide = 16384;

bool parsePositive(const std::string& text, int& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < 1 || parsed > 1000000000L)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

} // namespace

bool parseY4mHeader(const std::string& line, Y4mHeader& header, std::string& error)
{
    Y4mHeader parsed;
    std::istringstream words(line);
    std::string word;
    bool haveWidth = false, haveHeight = false;
    while (words >> word) {
        const std::string value = word.substr(1);
        switch (word[0]) {
        case 'W':
            haveWidth = parsePositive(value, parsed.width) && parsed.width <= maxSide;
            if (!haveWidth) {
                error = "bad width '" + value + "' in the y4m header";
                return false;
            }
            break;
        case 'H':
            haveHeight = parsePositive(value, parsed.height) && parsed.height <= maxSide;
            if (!haveHeight) {
                error = "bad height '" + value + "' in the y4m header";
                return false;
            }
            break;
        case 'F': {
            std::string::size_type colon = value.find(':');
            if (colon == std::string::npos ||
                !parsePositive(value.substr(0, colon), parsed.rateNumerator) ||
                !parsePositive(value.substr(colon + 1), parsed.rateDenominator)) {
                error = "bad frame rate '" + value + "' in the y4m header";
                return false;
            }
            break;
        }
        case 'C':
            parsed.colourSpace = value;
            break;
        case 'A': {
            // Writers put 0:0 for "unknown"; anything unreadable is taken as that too, since a
            // picture plays well enough with square samples.
            std::string::size_type colon = value.find(':');
            int numerator = 0, denominator = 0;
            if (colon != std::string::npos && parsePositive(value.substr(0, colon), numerator) &&
                parsePositive(value.substr(colon + 1), denominator)) {
                parsed.aspectNumerator = numerator;
                parsed.aspectDenominator = denominator;
            }
            break;
        }
        default: // interlacing and extensions change nothing for display here
            break;
        }
    }
    if (!haveWidth || !haveHeight) {
        error = "the y4m header has no picture size";
        return false;
    }
    static const char* const known[] = {"420jpeg", "420paldv", "420mpeg2", "420", "422", "444",
                                        "mono"};
    bool supported = false;
    for (const char* name : known)
        supported = supported || parsed.colourSpace == name;
    if (!supported) {
        error = "y4m colour space C" + parsed.colourSpace +
                " is not supported (8-bit 420, 422, 444 and mono are)";
        return false;
    }
    header = parsed;
    return true;
}

CY4mReader::~CY4mReader()
{
    if (file)
        std::fclose(file);
}

bool CY4mReader::readLine(std::string& line, std::size_t limit)
{
    line.clear();
    for (;;) {
        int c = std::fgetc(file);
        if (c == EOF)
            return false;
        if (c == '\n')
            return true;
        if (line.size() >= limit)
            return false;
        line.push_back(static_cast<char>(c));
    }
}

bool CY4mReader::open(const std::string& path, std::string& error)
{
    if (file)
        std::fclose(file);
    file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
#if !defined(_WIN32)
    struct stat status {};
    regularFile = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
#endif
    std::string line;
    if (!readLine(line, 4096) || line.compare(0, sizeof magic - 1, magic) != 0 ||
        (line.size() > sizeof magic - 1 && line[sizeof magic - 1] != ' ')) {
        error = "'" + path + "' is not a YUV4MPEG2 file";
        return false;
    }
    if (!parseY4mHeader(line.substr(sizeof magic - 1), head, error)) {
        error = "'" + path + "': " + error;
        return false;
    }
    const std::string& cs = head.colourSpace;
    if (cs == "mono") {
        chromaWidth = chromaHeight = 0;
    } else if (cs == "444") {
        chromaWidth = head.width;
        chromaHeight = head.height;
    } else if (cs == "422") {
        chromaWidth = (head.width + 1) / 2;
        chromaHeight = head.height;
    } else {
        chromaWidth = (head.width + 1) / 2;
        chromaHeight = (head.height + 1) / 2;
    }
    return true;
}

int CY4mReader::readFrameHeader(std::string& error)
{
    std::string line;
    if (!readLine(line, 4096)) {
        if (line.empty() && std::feof(file))
            return 0;
        error = "bad frame header in the y4m file";
        return -1;
    }
    if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
        error = "bad frame header '" + line.substr(0, 40) + "' in the y4m file";
        return -1;
    }
    return 1;
}

bool CY4mReader::mappable() const
{
    return regularFile && chromaWidth == (head.width + 1) / 2 &&
           chromaHeight == (head.height + 1) / 2;
}

int CY4mReader::mapFrame(CMappedRange& view, std::string& error)
{
    const int header = readFrameHeader(error);
    if (header <= 0)
        return header;
    const std::uint64_t bytes = static_cast<std::uint64_t>(head.width) * head.height +
                                2 * static_cast<std::uint64_t>(chromaWidth) * chromaHeight;
#if defined(_WIN32)
    (void)view;
    (void)bytes;
    error = "mapping is not offered on Windows";
    return -1;
#else
    const off_t at = ftello(file);
    struct stat status {};
    if (at < 0 || fstat(fileno(file), &status) != 0) {
        error = std::string("cannot read the y4m file: ") + std::strerror(errno);
        return -1;
    }
    // Only what the file holds is mapped: a page past its end would fault when read.
    if (static_cast<std::uint64_t>(status.st_size) < static_cast<std::uint64_t>(at) + bytes) {
        error = "the y4m file ends inside a picture";
        return -1;
    }
    if (!view.map(fileno(file), static_cast<std::uint64_t>(at), static_cast<std::size_t>(bytes))) {
        error = std::string("cannot map the y4m file: ") + std::strerror(errno);
        return -1;
    }
    if (fseeko(file, at + static_cast<off_t>(bytes), SEEK_SET) != 0) {
        error = std::string("cannot read the y4m file: ") + std::strerror(errno);
        return -1;
    }
    return 1;
#endif
}

int CY4mReader::readFrame(std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, std::string& error)
{
    const int header = readFrameHeader(error);
    if (header <= 0)
        return header;
    const std::size_t luma = static_cast<std::size_t>(head.width) * head.height;
    const std::size_t chroma = static_cast<std::size_t>(chromaWidth) * chromaHeight;
    const int cw = (head.width + 1) / 2, ch = (head.height + 1) / 2;
    const std::size_t outChroma = static_cast<std::size_t>(cw) * ch;
    auto readInto = [this](std::uint8_t* to, std::size_t bytes) {
        return std::fread(to, 1, bytes, file) == bytes;
    };
    bool complete;
    if (chroma == 0) {
        complete = readInto(y, luma);
        std::memset(u, 128, outChroma);
        std::memset(v, 128, outChroma);
    } else if (chromaWidth == cw && chromaHeight == ch) {
        complete = readInto(y, luma) && readInto(u, chroma) && readInto(v, chroma);
    } else {
        raw.resize(2 * chroma);
        complete = readInto(y, luma) && readInto(raw.data(), raw.size());
        if (complete)
            resampleChroma(raw.data(), raw.data() + chroma, head.width, head.height, chromaWidth,
                           chromaHeight, u, v);
    }
    if (!complete) {
        error = "the y4m file ends inside a picture";
        return -1;
    }
    return 1;
}

int CY4mReader::readFrame(std::vector<std::uint8_t>& i420, std::string& error)
{
    const int cw = (head.width + 1) / 2, ch = (head.height + 1) / 2;
    const std::size_t luma = static_cast<std::size_t>(head.width) * head.height;
    const std::size_t chroma = static_cast<std::size_t>(cw) * ch;
    i420.resize(luma + 2 * chroma);
    return readFrame(i420.data(), i420.data() + luma, i420.data() + luma + chroma, error);
}

namespace {

class CY4mSource : public IFrameSource {
public:
    bool open(const std::string& path, std::string& error)
    {
        if (!reader.open(path, error))
            return false;
        this->path = path;
        const Y4mHeader& h = reader.header();
        state.width = h.width;
        state.height = h.height;
        state.framesPerSecond = static_cast<double>(h.rateNumerator) / h.rateDenominator;
        if (h.aspectNumerator > 0 && h.aspectDenominator > 0)
            state.sampleAspect = static_cast<double>(h.aspectNumerator) / h.aspectDenominator;
        state.native = PIXFMT_I420;
        state.description = "y4m C" + h.colourSpace;
        return true;
    }
    const SourceInfo& info() const override { return state; }
    void setFormat(enuPixFmt format) override { this->format = format; }
    ReadResult next(Picture& picture, std::string& error) override
    {
        const int w = state.width, h = state.height;
        const std::size_t luma = static_cast<std::size_t>(w) * h;
        const std::size_t chroma = static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2);
        int got;
        if (reader.mappable()) {
            // The file's planes are the I420 picture: shown from the file itself, or converted
            // from there without reading them first.
            if (format == PIXFMT_I420)
                return finish(reader.mapFrame(picture.mapped, error), picture);
            CMappedRange view;
            got = reader.mapFrame(view, error);
            if (got > 0) {
                picture.mapped.reset();
                picture.bytes.resize(pictureBytes(format, w, h));
                const std::uint8_t* planes = view.data();
                if (format == PIXFMT_YV12) {
                    std::uint8_t* to = picture.bytes.data();
                    std::memcpy(to, planes, luma);
                    std::memcpy(to + luma, planes + luma + chroma, chroma);
                    std::memcpy(to + luma + chroma, planes + luma, chroma);
                } else {
                    i420To(format, planes, w, h, picture.bytes.data());
                }
            }
            return finish(got, picture);
        }
        picture.mapped.reset();
        picture.bytes.resize(pictureBytes(format, w, h));
        if (format == PIXFMT_I420 || format == PIXFMT_YV12) {
            // The file's planes go straight into the picture, in the order the layout wants.
            std::uint8_t* y = picture.bytes.data();
            std::uint8_t* first = y + luma;
            std::uint8_t* second = first + chroma;
            got = format == PIXFMT_I420 ? reader.readFrame(y, first, second, error)
                                        : reader.readFrame(y, second, first, error);
        } else {
            got = reader.readFrame(i420, error);
            if (got > 0)
                i420To(format, i420.data(), w, h, picture.bytes.data());
        }
        return finish(got, picture);
    }
    bool rewind(std::string& error) override
    {
        index = 0;
        return reader.open(path, error);
    }

private:
    // The result of reading a picture, which is given its time when there is one.
    ReadResult finish(int got, Picture& picture)
    {
        if (got <= 0)
            return got == 0 ? ReadResult::End : ReadResult::Error;
        const Y4mHeader& hd = reader.header();
        picture.timestampMs = static_cast<std::uint32_t>(
            index * 1000 * hd.rateDenominator / hd.rateNumerator);
        ++index;
        return ReadResult::Picture;
    }

    CY4mReader reader;
    std::string path;
    SourceInfo state;
    enuPixFmt format = PIXFMT_I420;
    std::vector<std::uint8_t> i420;
    long long index = 0;
};

} // namespace

std::unique_ptr<IFrameSource> openY4mSource(const std::string& path, std::string& error)
{
    std::unique_ptr<CY4mSource> source(new CY4mSource);
    if (!source->open(path, error))
        return nullptr;
    return std::unique_ptr<IFrameSource>(source.release());
}

} // namespace kivplay
