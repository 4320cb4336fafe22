// SPDX-License-Identifier: MIT
#include "PngWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#if defined(KIVPLAY_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace kivplay {

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void putChunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& body)
{
    put32(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    put32(out, crc32Of(out.data() + typeAt, body.size() + 4));
}

std::vector<std::uint8_t> storedZlib(const std::vector<std::uint8_t>& raw)
{
    std::vector<std::uint8_t> out{0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        out.push_back(at + n == raw.size() ? 1 : 0); // BFINAL on the last block, BTYPE 00
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(~n));
        out.push_back(static_cast<std::uint8_t>(~n >> 8));
        out.insert(out.end(), raw.begin() + at, raw.begin() + at + n);
        at += n;
    } while (at < raw.size());
    put32(out, adler32Of(raw.data(), raw.size()));
    return out;
}

} // namespace

std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size, std::uint32_t crc)
{
    static const auto table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t adler32Of(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t a = 1, b = 0;
    for (std::size_t i = 0; i < size; ++i) {
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

std::vector<std::uint8_t> encodePng(const RgbImage& image, bool compress)
{
    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    std::vector<std::uint8_t> raw;
    raw.reserve((row + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0); // filter: none
        const std::uint8_t* src = image.pixels.data() + y * row;
        raw.insert(raw.end(), src, src + row);
    }

    std::vector<std::uint8_t> idat;
#if defined(KIVPLAY_HAVE_ZLIB)
    if (compress) {
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        idat.resize(size);
        if (compress2(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) == Z_OK)
            idat.resize(size);
        else
            idat.clear();
    }
#else
    (void)compress;
#endif
    if (idat.empty())
        idat = storedZlib(raw);

    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, static_cast<std::uint32_t>(image.width));
    put32(ihdr, static_cast<std::uint32_t>(image.height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit truecolour, no interlace
    putChunk(out, "IHDR", ihdr);
    putChunk(out, "IDAT", idat);
    putChunk(out, "IEND", {});
    return out;
}

bool writePng(const std::string& path, const RgbImage& image, std::string& error)
{
    const std::vector<std::uint8_t> bytes = encodePng(image);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

bool canWriteFile(const std::string& path, std::string& error)
{
#if defined(_WIN32)
    const char* const separators = "/\\:";
#else
    const char* const separators = "/";
#endif
    const std::string::size_type cut = path.find_last_of(separators);
    // Without the separator (the Windows runtime finds no "dir\\"), except a root's own.
    std::string folder = cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut);
    if (cut != std::string::npos && path[cut] == ':')
        folder = path.substr(0, cut + 1) + "."; // "C:shot.png": the drive's current folder
    else if (folder.size() == 2 && folder[1] == ':')
        folder += '/';
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = "cannot write '" + path + "': '" + folder + "' is not a folder";
        return false;
    }
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        error = "cannot write '" + path + "': it is a folder";
        return false;
    }
    if (access(folder.c_str(), 2 /* write */) != 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace kivplay
