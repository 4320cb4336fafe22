// SPDX-License-Identifier: MIT
// Where the player's pictures come from. A source is opened, told the layout to deliver once
// (setFormat, before the first next), then read picture by picture. Timestamps start at 0 for
// the source's first picture; rewind starts the source again for --loop.
#ifndef KIVPLAY_FRAMESOURCE_H
#define KIVPLAY_FRAMESOURCE_H

#include "Picture.h"
#include "Render.h"

#include <functional>
#include <memory>
#include <string>

namespace kivplay {

struct SourceInfo {
    // The size of the pictures the source delivers: after any rotation it applies.
    int width = 0;
    int height = 0;
    // The width of one sample over its height as the pictures are delivered (rotated with
    // them): 16/15 for a 720x576 PAL 4:3 picture, 1 for square samples or when unknown.
    double sampleAspect = 1.0;
    // Degrees clockwise the source turned the pictures to show them upright (0, 90, 180, 270).
    int rotation = 0;
    double framesPerSecond = 25.0;
    enuPixFmt native = PIXFMT_I420; // the layout that needs no conversion
    std::string description;        // for the status output, e.g. "h264 yuv420p"
};

enum class ReadResult { Picture, End, Error };

class IFrameSource {
public:
    virtual ~IFrameSource() = default;
    virtual const SourceInfo& info() const = 0;
    virtual void setFormat(enuPixFmt format) = 0;
    // On Picture, picture.bytes holds pictureBytes(format, width, height) bytes.
    virtual ReadResult next(Picture& picture, std::string& error) = 0;
    virtual bool rewind(std::string& error) = 0;
    // Packets found damaged, by the demuxer (which marks them and passes them on) or by the
    // decoder (which refuses them, costing their pictures); read from any thread.
    virtual long long damagedPackets() const { return 0; }
    // Pictures the decoder delivered with damage it found in them and covered up (from
    // neighbouring blocks or pictures), as it does for damage no container marks; read from
    // any thread.
    virtual long long concealedPictures() const { return 0; }
};

// The animated test pattern (portable).
std::unique_ptr<IFrameSource> openPatternSource(int width, int height);

// A YUV4MPEG2 file read without any decoder (portable). Null with error set on failure.
std::unique_ptr<IFrameSource> openY4mSource(const std::string& path, std::string& error);

// Any file the build can play: FFmpeg where it is available, otherwise y4m only.
std::unique_ptr<IFrameSource> openFileSource(const std::string& path, std::string& error);

// Where the decoder's own messages go: each whole line of a warning or worse is handed to
// `sink`, on whichever thread the decoder logs, one line at a time; with no sink they are
// dropped, so nothing of the decoder's reaches the terminal unasked. Builds without FFmpeg have
// nothing to route.
void routeDecoderLog(std::function<void(const std::string& line)> sink);

} // namespace kivplay

#endif
