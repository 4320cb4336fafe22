// SPDX-License-Identifier: MIT
// A reader of YUV4MPEG2 files, the raw format every encoder can write, so that builds without
// FFmpeg's decoders can still play real clips. 8-bit 4:2:0 (any chroma siting), 4:2:2, 4:4:4
// and mono are read; every picture comes out as I420.
#ifndef KIVPLAY_Y4MREADER_H
#define KIVPLAY_Y4MREADER_H

#include "MappedRange.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kivplay {

struct Y4mHeader {
    int width = 0;
    int height = 0;
    int rateNumerator = 25; // frames per second as a fraction; 25 when the header has none
    int rateDenominator = 1;
    std::string colourSpace = "420jpeg";
    // The sample aspect ratio (A), width over height of one sample; 0:0 when the header has
    // none, or one that is not two whole numbers, as the format says for "unknown".
    int aspectNumerator = 0;
    int aspectDenominator = 0;
};

// Parses the text of a stream header line without its "YUV4MPEG2 " magic and newline.
bool parseY4mHeader(const std::string& line, Y4mHeader& header, std::string& error);

class CY4mReader {
public:
    CY4mReader() = default;
    ~CY4mReader();
    CY4mReader(const CY4mReader&) = delete;
    CY4mReader& operator=(const CY4mReader&) = delete;

    bool open(const std::string& path, std::string& error);
    const Y4mHeader& header() const { return head; }
    // Reads the next picture as I420 into three tightly packed planes of width x height and
    // twice (width+1)/2 x (height+1)/2 bytes. 4:2:0 files are read straight into them; others
    // go through a buffer of the reader's own. 1: a picture, 0: end of file, -1: error (a
    // truncated picture is an error).
    int readFrame(std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, std::string& error);
    // The same into one tightly packed I420 picture, sized to fit.
    int readFrame(std::vector<std::uint8_t>& i420, std::string& error);
    // True for a 4:2:0 file in a regular file: each picture lies in it as one tightly packed
    // I420 picture, which mapFrame hands out without reading it.
    bool mappable() const;
    // The next picture, as readFrame, but mapped into `view` (I420) instead of read.
    int mapFrame(CMappedRange& view, std::string& error);

private:
    bool readLine(std::string& line, std::size_t limit);
    // Reads the next frame header: 1 read, 0 end of file, -1 error.
    int readFrameHeader(std::string& error);

    std::FILE* file = nullptr;
    Y4mHeader head;
    int chromaWidth = 0, chromaHeight = 0; // 0 x 0 for mono
    bool regularFile = false;
    std::vector<std::uint8_t> raw;
};

} // namespace kivplay

#endif
