// SPDX-License-Identifier: MIT
// Writes 8-bit RGB pictures as PNG. Compressed with zlib where the build has it; otherwise the
// picture goes into stored (uncompressed) deflate blocks, which every PNG reader accepts, so
// the screenshot needs no library at all.
#ifndef KIVPLAY_PNGWRITER_H
#define KIVPLAY_PNGWRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kivplay {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // R, G, B, rows of 3*width bytes
};

// The whole file in memory; compress = false forces stored blocks.
std::vector<std::uint8_t> encodePng(const RgbImage& image, bool compress = true);
bool writePng(const std::string& path, const RgbImage& image, std::string& error);
// Whether a file can be written at `path` as far as can be told without writing it: its folder
// exists and takes new files, and the path is not a folder. Asked before playing, so that a
// wrong --screenshot is reported at once rather than after the whole clip.
bool canWriteFile(const std::string& path, std::string& error);

std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);
std::uint32_t adler32Of(const std::uint8_t* data, std::size_t size);

} // namespace kivplay

#endif
