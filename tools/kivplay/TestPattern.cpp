// SPDX-License-Identifier: MIT
#include "TestPattern.h"

#include "FrameSource.h"
#include "Picture.h"

#include <algorithm>
#include <cstring>

namespace kivplay {

namespace {

constexpr int patchCount = 6;
constexpr double patchTop = 0.58, patchBottom = 0.92, patchInset = 0.15;
constexpr Rgb background{40, 40, 40};
constexpr Rgb counterBackground{0, 0, 0};
constexpr Rgb counterInk{235, 235, 235};
constexpr Rgb barColours[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                               {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {16, 16, 16}};
constexpr int counterDigits = 6;
constexpr int scrollPerFrame = 4;

// 5x7 glyphs of the digits, one byte a row, bit 4 the leftmost column.
constexpr std::uint8_t digitGlyphs[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

int evenDown(double v)
{
    return static_cast<int>(v) & ~1;
}

struct PatchBox {
    int x0, y0, x1, y1;
};

PatchBox patchBox(int index, int width, int height)
{
    const double cell = static_cast<double>(width) / patchCount;
    return PatchBox{evenDown(cell * (index + patchInset)), evenDown(height * patchTop),
                    evenDown(cell * (index + 1 - patchInset)), evenDown(height * patchBottom)};
}

} // namespace

const std::vector<PatternPatch>& patternPatches()
{
    // Saturated colours: exchanging the chroma planes or the R and B bytes turns each of them
    // into a clearly different colour.
    static const std::vector<PatternPatch> patches = [] {
        const Rgb colours[patchCount] = {{255, 0, 0},   {0, 255, 0},     {0, 0, 255},
                                         {255, 255, 0}, {255, 255, 255}, {255, 128, 0}};
        std::vector<PatternPatch> list;
        for (int i = 0; i < patchCount; ++i)
            list.push_back(PatternPatch{colours[i], (i + 0.5) / patchCount,
                                        (patchTop + patchBottom) / 2,
                                        (0.5 - patchInset) / patchCount,
                                        (patchBottom - patchTop) / 2});
        return list;
    }();
    return patches;
}

CTestPattern::CTestPattern(int width, int height, enuPixFmt format)
    : width(width), height(height), format(format)
{
    bars = Region{0, 0, width, std::min(height, evenDown(height * 0.42))};
    digitScale = std::max(1, height / 90);
    barWidth = std::max(2, width / 8);
    const int glyphPitch = 6 * digitScale;
    counter = Region{evenDown(width / 16.0), evenDown(height * 0.45),
                     (counterDigits * glyphPitch + 2 * digitScale + 1) & ~1,
                     (9 * digitScale + 1) & ~1};
    counter.width = std::max(0, std::min(counter.width, width - counter.x));
    counter.height = std::max(0, std::min(counter.height, height - counter.y));
    base.resize(pictureBytes(format, width, height));
    place(Region{0, 0, width, height}, 0, base.data());
}

void CTestPattern::renderBgr(const Region& region, long long frameIndex,
                             std::vector<std::uint8_t>& bgr) const
{
    bgr.resize(static_cast<std::size_t>(region.width) * region.height * 3);
    const int period = barWidth * 8;
    const int scroll = static_cast<int>((frameIndex * scrollPerFrame) % period);
    long long shown = frameIndex % 1000000;
    int digits[counterDigits];
    for (int i = counterDigits - 1; i >= 0; --i, shown /= 10)
        digits[i] = static_cast<int>(shown % 10);
    PatchBox boxes[patchCount];
    for (int i = 0; i < patchCount; ++i)
        boxes[i] = patchBox(i, width, height);

    std::uint8_t* p = bgr.data();
    for (int y = region.y; y < region.y + region.height; ++y) {
        for (int x = region.x; x < region.x + region.width; ++x, p += 3) {
            Rgb c = background;
            if (y < bars.height) {
                c = barColours[((x + scroll) % period) / barWidth];
            } else if (x >= counter.x && x < counter.x + counter.width && y >= counter.y &&
                       y < counter.y + counter.height) {
                c = counterBackground;
                int gx = (x - counter.x) / digitScale - 1, gy = (y - counter.y) / digitScale - 1;
                int digit = gx / 6, column = gx % 6;
                if (gx >= 0 && gy >= 0 && gy < 7 && digit < counterDigits && column < 5 &&
                    (digitGlyphs[digits[digit]][gy] >> (4 - column) & 1))
                    c = counterInk;
            } else {
                for (int i = 0; i < patchCount; ++i) {
                    const PatchBox& b = boxes[i];
                    if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1)
                        c = patternPatches()[i].colour;
                }
            }
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    }
}

void CTestPattern::place(const Region& region, long long frameIndex, std::uint8_t* out)
{
    if (region.width <= 0 || region.height <= 0)
        return;
    renderBgr(region, frameIndex, bgrScratch);
    const std::uint8_t* src = bgrScratch.data();
    if (format != PIXFMT_RGB) {
        i420Scratch.resize(pictureBytes(PIXFMT_I420, region.width, region.height));
        bgrToI420(bgrScratch.data(), region.width, region.height, i420Scratch.data());
        formatScratch.resize(pictureBytes(format, region.width, region.height));
        i420To(format, i420Scratch.data(), region.width, region.height, formatScratch.data());
        src = formatScratch.data();
    }
    // Regions start on even pixels, so their chroma lines up with the picture's.
    auto copyPlane = [](const std::uint8_t* from, std::size_t fromPitch, std::uint8_t* to,
                        std::size_t toPitch, std::size_t offset, std::size_t rowBytes, int rows) {
        for (int r = 0; r < rows; ++r)
            std::memcpy(to + r * toPitch + offset, from + r * fromPitch, rowBytes);
    };
    const std::size_t rw = region.width, rcw = (rw + 1) / 2, rch = (region.height + 1) / 2;
    const std::size_t pw = width, pcw = (pw + 1) / 2, pch = (height + 1) / 2;
    switch (format) {
    case PIXFMT_I420:
    case PIXFMT_YV12: {
        copyPlane(src, rw, out + region.y * pw, pw, region.x, rw, region.height);
        const std::uint8_t* chroma = src + rw * region.height;
        std::uint8_t* picChroma = out + pw * height;
        for (int plane = 0; plane < 2; ++plane)
            copyPlane(chroma + plane * rcw * rch, rcw, picChroma + plane * pcw * pch + region.y / 2 * pcw,
                      pcw, region.x / 2, rcw, static_cast<int>(rch));
        break;
    }
    case PIXFMT_YUY2:
        copyPlane(src, 4 * rcw, out + region.y * 4 * pcw, 4 * pcw, region.x * 2, 4 * rcw,
                  region.height);
        break;
    case PIXFMT_RGB:
        copyPlane(src, 3 * rw, out + region.y * 3 * pw, 3 * pw, region.x * 3, 3 * rw, region.height);
        break;
    }
}

void CTestPattern::repeatRows(int firstRow, int rowCount, std::uint8_t* out) const
{
    // Rows firstRow and firstRow+1 are drawn; the band below them repeats that pair, which for
    // planar layouts means one chroma row.
    const std::size_t pw = width, pcw = (pw + 1) / 2, pch = (height + 1) / 2;
    std::size_t pitch = format == PIXFMT_RGB ? 3 * pw : format == PIXFMT_YUY2 ? 4 * pcw : pw;
    for (int r = firstRow + 2; r < firstRow + rowCount; ++r)
        std::memcpy(out + r * pitch, out + (firstRow + (r - firstRow) % 2) * pitch, pitch);
    if (format == PIXFMT_I420 || format == PIXFMT_YV12) {
        std::uint8_t* chroma = out + pw * height;
        for (int plane = 0; plane < 2; ++plane) {
            std::uint8_t* p = chroma + plane * pcw * pch;
            for (int r = firstRow / 2 + 1; r < (firstRow + rowCount) / 2; ++r)
                std::memcpy(p + r * pcw, p + firstRow / 2 * pcw, pcw);
        }
    }
}

void CTestPattern::render(long long frameIndex, std::uint8_t* out)
{
    std::memcpy(out, base.data(), base.size());
    if (bars.height > 0) {
        place(Region{0, 0, width, std::min(2, bars.height)}, frameIndex, out);
        repeatRows(0, bars.height, out);
    }
    place(counter, frameIndex, out);
}

namespace {

class CPatternSource : public IFrameSource {
public:
    CPatternSource(int width, int height)
    {
        state.width = width;
        state.height = height;
        state.framesPerSecond = 25;
        state.native = PIXFMT_I420;
        state.description = "test pattern";
    }
    const SourceInfo& info() const override { return state; }
    void setFormat(enuPixFmt format) override
    {
        pattern.reset(new CTestPattern(state.width, state.height, format));
        bytes = pictureBytes(format, state.width, state.height);
    }
    ReadResult next(Picture& picture, std::string&) override
    {
        if (!pattern)
            setFormat(state.native);
        // Ten seconds make one pass; --loop plays it again, --frames cuts it short.
        if (index >= 250)
            return ReadResult::End;
        picture.bytes.resize(bytes);
        pattern->render(index, picture.bytes.data());
        picture.timestampMs = static_cast<std::uint32_t>(index * 40);
        ++index;
        return ReadResult::Picture;
    }
    bool rewind(std::string&) override
    {
        index = 0;
        return true;
    }

private:
    SourceInfo state;
    std::unique_ptr<CTestPattern> pattern;
    std::size_t bytes = 0;
    long long index = 0;
};

} // namespace

std::unique_ptr<IFrameSource> openPatternSource(int width, int height)
{
    return std::unique_ptr<IFrameSource>(new CPatternSource(width, height));
}

} // namespace kivplay
