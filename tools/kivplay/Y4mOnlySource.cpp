// SPDX-License-Identifier: MIT
// Files on builds without FFmpeg's decoders (Windows): YUV4MPEG2 only, through our reader.
#include "FrameSource.h"

namespace kivplay {

std::unique_ptr<IFrameSource> openFileSource(const std::string& path, std::string& error)
{
    std::unique_ptr<IFrameSource> source = openY4mSource(path, error);
    if (!source && error.find("is not a YUV4MPEG2 file") != std::string::npos)
        error += "; this build plays YUV4MPEG2 (.y4m) files only (ffmpeg -i clip.mkv clip.y4m "
                 "makes one)";
    return source;
}

void routeDecoderLog(std::function<void(const std::string& line)>) {}

} // namespace kivplay
