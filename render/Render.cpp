// SPDX-License-Identifier: MIT
#include "Render.h"

#include "DDrawPresenter.h"
#include "Pacing.h"
#include "PlaneTable.h"
#include "PlatformApi.h"
#include "StagingBuffer.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

static_assert(offsetof(mediaParam, frameRate) == 2, "hosts write frameRate at byte 2");
static_assert(offsetof(mediaParam, timestamp) == 20, "hosts write timestamp at byte 20");
static_assert(sizeof(enuPixFmt) == 4, "the format code is a 32-bit value");
static_assert(PIXFMT_I420 == 0 && PIXFMT_YV12 == 1 && PIXFMT_RGB == 2 && PIXFMT_YUY2 == 3,
              "format codes are part of the interface");

CRender::CRender()
    : presenter(nullptr), initialized(0), frame(nullptr), pixelFormat(PIXFMT_I420),
      player(nullptr), bufferSize(0)
{
    // First, as when it was an ordinary member: should its first allocation throw, nothing else
    // has been made yet.
    new (staging) boost::asio::streambuf(std::numeric_limits<std::size_t>::max());
    // Without a presenter every Init fails cleanly; an exception must not cross into the host.
    presenter = new (std::nothrow) CDDrawPresenter;
}

CRender::~CRender()
{
    if (presenter != nullptr) {
        presenter->Release();
        delete presenter;
        presenter = nullptr;
    }
    if (frame != nullptr)
        av_frame_free(&frame);
    std::destroy_at(&CStagingBuffer::Of(*this));
}

int CRender::Init(HWND const window, int width, int height, enuPixFmt format)
{
    if (initialized != 0)
        return 0;
    initialized = 1;
    pixelFormat = format;
    if (presenter == nullptr) {
        UnInit();
        return -1;
    }

    DDSURFACEDESC2 description;
    std::memset(&description, 0, sizeof(description));
    const PixelFormatRow* const found = FormatRow(static_cast<std::uint32_t>(format));
    if (found == nullptr) {
        UnInit();
        return -1;
    }
    const PixelFormatRow& row = *found;

    // Sizes FFmpeg cannot lay out (zero, negative, or too many bytes for an int) are refused
    // before any surface is asked for, so a hostile size never reaches the display, and before
    // FFmpeg sees them, which would complain about them on the host's stderr.
    if (!PictureSizeFits(width, height)) {
        UnInit();
        return -1;
    }
    const int pictureSize = av_image_get_buffer_size(row.stagingLayout, width, height, 1);
    if (pictureSize <= 0) {
        UnInit();
        return -1;
    }

    row.buildDescription(&description, width, height);
    if (presenter->Setup(window, &description, row.copy) != DD_OK) {
        UnInit();
        return -1;
    }

    frame = av_frame_alloc();
    if (frame == nullptr) {
        UnInit();
        return -1;
    }
    std::uint8_t* start;
    try {
        // The put area is never committed, so its start is the start of the storage; prepare
        // grows the storage only when it is too small and never shrinks it.
        start = static_cast<std::uint8_t*>(
            CStagingBuffer::Of(*this).prepare(pictureSize).data());
    } catch (const std::exception&) {
        UnInit();
        return -1;
    }
    if (av_image_fill_arrays(frame->data, frame->linesize, start, row.stagingLayout, width,
                             height, 1) < 0) {
        UnInit();
        return -1;
    }
    bufferSize = pictureSize;
    return 0;
}

int CRender::InputData(const unsigned char* data, unsigned int size, mediaParam* param)
{
    if (size > static_cast<unsigned int>(bufferSize))
        return 0;
    // There is no plane table to show from while uninitialised.
    if (initialized == 0 || frame == nullptr)
        return 0;
    if (data == nullptr && size != 0)
        return 0;

    // size is at most bufferSize, which Init made room for: prepare does not allocate here.
    if (size != 0)
        std::memcpy(CStagingBuffer::Of(*this).prepare(size).data(), data, size);

    // Init accepted this code, so it has a row.
    const PlaneSet planes =
        MakePlaneSet(*frame, FormatRow(static_cast<std::uint32_t>(pixelFormat))->chromaSwapped);

    if (param != nullptr)
        WaitUntilDue(player, *param, [](std::uint32_t milliseconds) { Sleep(milliseconds); });

    presenter->Present(&planes);
    // Nothing was committed to the buffer, so it is empty again and the next picture lands at
    // the same start.
    return 0;
}

void CRender::UnInit()
{
    if (initialized == 0)
        return;
    initialized = 0;
    if (frame != nullptr)
        av_frame_free(&frame);
    if (presenter != nullptr)
        presenter->ClearWindow();
    player = nullptr;
}

void CRender::setPlayer(IPlayer* newPlayer) { player = newPlayer; }
