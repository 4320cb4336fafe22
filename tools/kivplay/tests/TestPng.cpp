// SPDX-License-Identifier: MIT
#include "TestPng.h"

#include "TestPattern.h"

#if defined(KIVPLAY_HAVE_ZLIB)
#include <zlib.h>
#endif

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kivplay {
namespace test {

namespace {

std::uint32_t get32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

#if !defined(KIVPLAY_HAVE_ZLIB)
// Without zlib (the Windows build) the player writes stored deflate blocks; read just those.
bool inflateStored(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out)
{
    out.clear();
    std::size_t at = 2;
    for (bool last = false; !last;) {
        if (at + 5 > in.size() || (in[at] & 0x06) != 0)
            return false;
        last = in[at] & 1;
        const std::size_t n = in[at + 1] | in[at + 2] << 8;
        if ((n ^ (in[at + 3] | in[at + 4] << 8)) != 0xFFFF || at + 5 + n > in.size())
            return false;
        out.insert(out.end(), in.begin() + at + 5, in.begin() + at + 5 + n);
        at += 5 + n;
    }
    return at + 4 <= in.size() && get32(&in[at]) == adler32Of(out.data(), out.size());
}
#endif

bool inflateAll(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out)
{
#if defined(KIVPLAY_HAVE_ZLIB)
    uLongf size = static_cast<uLongf>(out.size());
    return uncompress(out.data(), &size, in.data(), static_cast<uLong>(in.size())) == Z_OK &&
           size == out.size();
#else
    const std::size_t expected = out.size();
    return inflateStored(in, out) && out.size() == expected;
#endif
}

} // namespace

bool decodePng(const std::vector<std::uint8_t>& file, RgbImage& image, std::string& error)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin())) {
        error = "no PNG signature";
        return false;
    }
    std::vector<std::uint8_t> idat;
    bool haveHeader = false, ended = false;
    for (std::size_t at = 8; at + 12 <= file.size() && !ended;) {
        const std::uint32_t length = get32(&file[at]);
        if (at + 12 + length > file.size()) {
            error = "chunk runs past the end";
            return false;
        }
        const std::string type(file.begin() + at + 4, file.begin() + at + 8);
        const std::uint8_t* body = &file[at + 8];
        if (crc32Of(&file[at + 4], length + 4) != get32(body + length)) {
            error = "bad CRC in " + type;
            return false;
        }
        if (type == "IHDR") {
            image.width = static_cast<int>(get32(body));
            image.height = static_cast<int>(get32(body + 4));
            if (body[8] != 8 || body[9] != 2 || body[12] != 0) {
                error = "not 8-bit RGB without interlace";
                return false;
            }
            haveHeader = true;
        } else if (type == "IDAT") {
            idat.insert(idat.end(), body, body + length);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    if (!haveHeader || !ended) {
        error = "IHDR or IEND missing";
        return false;
    }
    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    std::vector<std::uint8_t> raw((row + 1) * image.height);
    if (!inflateAll(idat, raw)) {
        error = "IDAT does not inflate to the picture size";
        return false;
    }
    image.pixels.resize(row * image.height);
    for (int y = 0; y < image.height; ++y) {
        if (raw[y * (row + 1)] != 0) {
            error = "row filter other than none";
            return false;
        }
        std::copy(raw.begin() + y * (row + 1) + 1, raw.begin() + (y + 1) * (row + 1),
                  image.pixels.begin() + y * row);
    }
    return true;
}

bool readPng(const std::string& path, RgbImage& image, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decodePng(file, image, error);
}

Rgb meanAround(const RgbImage& image, int x, int y, int r)
{
    int sum[3] = {}, n = 0;
    for (int yy = y - r; yy <= y + r; ++yy)
        for (int xx = x - r; xx <= x + r; ++xx) {
            if (xx < 0 || yy < 0 || xx >= image.width || yy >= image.height)
                continue;
            const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(yy) * image.width + xx) * 3];
            for (int c = 0; c < 3; ++c)
                sum[c] += p[c];
            ++n;
        }
    if (n == 0)
        return Rgb{0, 0, 0};
    return Rgb{static_cast<std::uint8_t>(sum[0] / n), static_cast<std::uint8_t>(sum[1] / n),
               static_cast<std::uint8_t>(sum[2] / n)};
}

bool closeTo(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Rgb c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

std::string patchMismatches(const RgbImage& image, int tolerance)
{
    std::string mismatches;
    for (const PatternPatch& patch : patternPatches()) {
        const int x = static_cast<int>(patch.centreX * image.width);
        const int y = static_cast<int>(patch.centreY * image.height);
        const Rgb got = meanAround(image, x, y, 4);
        if (!closeTo(got, patch.colour, tolerance))
            mismatches += "patch at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                          describe(got) + " wanted " + describe(patch.colour) + "\n";
    }
    return mismatches;
}

} // namespace test
} // namespace kivplay
