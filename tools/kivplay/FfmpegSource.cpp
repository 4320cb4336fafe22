// SPDX-License-Identifier: MIT
// Files through libavformat and libavcodec, decoding on several threads (whole frames in
// parallel where the codec allows it). Pictures already in the chosen layout are only repacked
// (row strides removed); the usual conversions go through libyuv, the rest through libswscale.
// A stream whose display matrix turns it by a quarter, half or three quarters is turned here,
// as I420 through libyuv, before the conversion to the chosen layout; other angles and mirroring
// are not followed.
#include "FrameSource.h"
#include "PixelConvert.h"

#include <libyuv.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace kivplay {

namespace {

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

AVPixelFormat avFormatOf(enuPixFmt format)
{
    switch (format) {
    case PIXFMT_I420:
    case PIXFMT_YV12:
        return AV_PIX_FMT_YUV420P;
    case PIXFMT_YUY2:
        return AV_PIX_FMT_YUYV422;
    case PIXFMT_RGB:
        return AV_PIX_FMT_BGR24;
    }
    return AV_PIX_FMT_NONE;
}

// The stream's display matrix: from the codec parameters where FFmpeg keeps it there, else from
// the stream's side data.
const std::int32_t* displayMatrixOf(const AVStream* stream)
{
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
    const AVPacketSideData* data =
        av_packet_side_data_get(stream->codecpar->coded_side_data,
                                stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    return data && data->size >= 9 * sizeof(std::int32_t)
               ? reinterpret_cast<const std::int32_t*>(data->data)
               : nullptr;
#else
    size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    return data && size >= 9 * sizeof(std::int32_t) ? reinterpret_cast<const std::int32_t*>(data)
                                                    : nullptr;
#endif
}

// Degrees clockwise to turn the stream's pictures so that they show upright: 90, 180 or 270,
// or 0 for none or an angle that is no multiple of 90. The matrix holds the turn
// counter-clockwise.
int uprightRotation(const AVStream* stream)
{
    const std::int32_t* matrix = displayMatrixOf(stream);
    if (!matrix)
        return 0;
    const double counterClockwise = av_display_rotation_get(matrix);
    if (!std::isfinite(counterClockwise))
        return 0;
    const long clockwise = ((-std::lround(counterClockwise)) % 360 + 360) % 360;
    return clockwise % 90 == 0 ? static_cast<int>(clockwise) : 0;
}

libyuv::RotationMode rotationMode(int degrees)
{
    switch (degrees) {
    case 90:
        return libyuv::kRotate90;
    case 180:
        return libyuv::kRotate180;
    case 270:
        return libyuv::kRotate270;
    default:
        return libyuv::kRotate0;
    }
}

class CFfmpegSource : public IFrameSource {
public:
    ~CFfmpegSource() override { close(); }

    bool open(const std::string& path, std::string& error)
    {
        this->path = path;
        int rc = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
        if (rc < 0) {
            error = "cannot open '" + path + "': " + avError(rc);
            return false;
        }
        rc = avformat_find_stream_info(format, nullptr);
        if (rc < 0) {
            error = "cannot read '" + path + "': " + avError(rc);
            return false;
        }
        const AVCodec* codec = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream < 0 || !codec) {
            error = "'" + path + "' holds no video stream that can be decoded";
            return false;
        }
        AVStream* st = format->streams[stream];
        decoder = avcodec_alloc_context3(codec);
        if (decoder) {
            // As many threads as the process may run on (0: FFmpeg counts them).
            decoder->thread_count = 0;
            decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        }
        if (!decoder || avcodec_parameters_to_context(decoder, st->codecpar) < 0 ||
            avcodec_open2(decoder, codec, nullptr) < 0) {
            error = "cannot start the " + std::string(codec->name) + " decoder for '" + path + "'";
            return false;
        }
        if (decoder->width <= 0 || decoder->height <= 0) {
            error = "'" + path + "' has no picture size";
            return false;
        }
        timeBase = st->time_base;
        AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        frameWidth = decoder->width;
        frameHeight = decoder->height;
        state.rotation = uprightRotation(st);
        const bool quarterTurn = state.rotation == 90 || state.rotation == 270;
        state.width = quarterTurn ? frameHeight : frameWidth;
        state.height = quarterTurn ? frameWidth : frameHeight;
        // The container's word first, then the codec's; 0:1 is "unknown", shown as square.
        const AVRational sar = av_guess_sample_aspect_ratio(format, st, nullptr);
        if (sar.num > 0 && sar.den > 0)
            state.sampleAspect = quarterTurn ? av_q2d(av_inv_q(sar)) : av_q2d(sar);
        state.framesPerSecond = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
        AVPixelFormat own = decoder->pix_fmt;
        state.native = own == AV_PIX_FMT_YUYV422 ? PIXFMT_YUY2
                       : own == AV_PIX_FMT_BGR24 ? PIXFMT_RGB
                                                 : PIXFMT_I420;
        const char* ownName = av_get_pix_fmt_name(own);
        state.description = std::string(codec->name) + " " + (ownName ? ownName : "?");
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame) {
            error = "out of memory";
            return false;
        }
        return true;
    }

    const SourceInfo& info() const override { return state; }
    void setFormat(enuPixFmt format) override { target = format; }

    ReadResult next(Picture& picture, std::string& error) override
    {
        for (;;) {
            int rc = avcodec_receive_frame(decoder, frame);
            if (rc == 0) {
                if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0)
                    ++concealed;
                bool ok = deliver(picture, error);
                av_frame_unref(frame);
                return ok ? ReadResult::Picture : ReadResult::Error;
            }
            if (rc == AVERROR_EOF)
                return ReadResult::End;
            // A damaged packet costs its picture, not the playback: the decoder (with frame
            // threads, the picture's own thread) reports it here or when it is sent.
            if (rc == AVERROR_INVALIDDATA) {
                ++damaged;
                continue;
            }
            if (rc != AVERROR(EAGAIN)) {
                error = "decoding failed: " + avError(rc);
                return ReadResult::Error;
            }
            if (draining) {
                // A decoder that wants input after the flush packet has nothing more to give.
                return ReadResult::End;
            }
            rc = av_read_frame(format, packet);
            if (rc == AVERROR_EOF) {
                draining = true;
                avcodec_send_packet(decoder, nullptr);
                continue;
            }
            // The demuxer finds its way past damage by itself; only a run of failures with no
            // packet between them means it cannot.
            if (rc == AVERROR_INVALIDDATA && ++unreadableInARow < maxUnreadableInARow) {
                ++damaged;
                continue;
            }
            if (rc < 0) {
                error = "reading failed: " + avError(rc);
                return ReadResult::Error;
            }
            unreadableInARow = 0;
            if (packet->stream_index == stream) {
                // A demuxer that finds a packet damaged (MPEG-TS with lost or broken transport
                // packets, say) still hands it on, marked, and the decoder makes of it what
                // it can: counted here once, whatever the decoder says of it.
                const bool marked = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
                rc = avcodec_send_packet(decoder, packet);
                if (marked || rc == AVERROR_INVALIDDATA)
                    ++damaged;
                if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
                    av_packet_unref(packet);
                    error = "decoding failed: " + avError(rc);
                    return ReadResult::Error;
                }
            }
            av_packet_unref(packet);
        }
    }

    long long damagedPackets() const override { return damaged; }
    long long concealedPictures() const override { return concealed; }

    bool rewind(std::string& error) override
    {
        int rc = av_seek_frame(format, stream, 0, AVSEEK_FLAG_BACKWARD);
        if (rc < 0)
            rc = avformat_seek_file(format, -1, INT64_MIN, 0, 0, 0);
        if (rc < 0) {
            error = "cannot go back to the start: " + avError(rc);
            return false;
        }
        avcodec_flush_buffers(decoder);
        draining = false;
        havePts = false;
        index = 0;
        return true;
    }

private:
    bool deliver(Picture& picture, std::string& error)
    {
        if (frame->width != frameWidth || frame->height != frameHeight) {
            error = "the picture size changed inside the stream, which the player does not follow";
            return false;
        }
        picture.bytes.resize(pictureBytes(target, state.width, state.height));
        const bool converted = state.rotation != 0 ? turn(picture.bytes.data(), error)
                                                   : convert(target, picture.bytes.data(), error);
        if (!converted)
            return false;

        std::int64_t pts = frame->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE) {
            if (!havePts) {
                firstPts = pts;
                havePts = true;
            }
            std::int64_t ms = av_rescale_q(pts - firstPts, timeBase, AVRational{1, 1000});
            picture.timestampMs = static_cast<std::uint32_t>(ms < 0 ? 0 : ms);
        } else {
            picture.timestampMs =
                static_cast<std::uint32_t>(std::llround(index * 1000.0 / state.framesPerSecond));
        }
        ++index;
        return true;
    }

    // The decoded frame as it is, tightly packed in `layout` at out.
    bool convert(enuPixFmt layout, std::uint8_t* out, std::string& error)
    {
        if (convertWithLibyuv(layout, out))
            return true;
        const int w = frameWidth, h = frameHeight;
        std::uint8_t* planes[4] = {};
        int pitches[4] = {};
        const AVPixelFormat want = avFormatOf(layout);
        av_image_fill_arrays(planes, pitches, out, want, w, h, 1);
        if (layout == PIXFMT_YUY2)
            pitches[0] = 4 * ((w + 1) / 2); // an odd width still fills the last pair
        if (layout == PIXFMT_YV12)
            std::swap(planes[1], planes[2]);
        scaler = sws_getCachedContext(scaler, w, h, static_cast<AVPixelFormat>(frame->format), w,
                                      h, want, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!scaler) {
            error = std::string("cannot convert ") +
                    av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)) + " pictures";
            return false;
        }
        sws_scale(scaler, frame->data, frame->linesize, 0, h, planes, pitches);
        return true;
    }

    // The decoded frame turned upright, tightly packed in the chosen layout at out: as I420,
    // which libyuv turns, then converted.
    bool turn(std::uint8_t* out, std::string& error)
    {
        const int w = frameWidth, h = frameHeight;
        I420View from{{frame->data[0], frame->data[1], frame->data[2]},
                      {frame->linesize[0], frame->linesize[1], frame->linesize[2]}};
        if (frame->format != AV_PIX_FMT_YUV420P) {
            upright.resize(pictureBytes(PIXFMT_I420, w, h));
            if (!convert(PIXFMT_I420, upright.data(), error))
                return false;
            from = packedI420(upright.data(), w, h);
        }
        const int tw = state.width, th = state.height, tcw = (tw + 1) / 2, tch = (th + 1) / 2;
        turned.resize(pictureBytes(PIXFMT_I420, tw, th));
        std::uint8_t* y = turned.data();
        std::uint8_t* u = y + static_cast<std::size_t>(tw) * th;
        std::uint8_t* v = u + static_cast<std::size_t>(tcw) * tch;
        libyuv::I420Rotate(from.plane[0], from.stride[0], from.plane[1], from.stride[1],
                           from.plane[2], from.stride[2], y, tw, u, tcw, v, tcw, w, h,
                           rotationMode(state.rotation));
        i420To(target, turned.data(), tw, th, out);
        return true;
    }

    // The decoder's own layout to `layout` where libyuv has the routine (copies included);
    // false leaves the picture to libswscale.
    bool convertWithLibyuv(enuPixFmt layout, std::uint8_t* out) const
    {
        const int w = frameWidth, h = frameHeight, cw = (w + 1) / 2, ch = (h + 1) / 2;
        const std::uint8_t* const* in = frame->data;
        const int* pitch = frame->linesize;
        const bool planar = layout == PIXFMT_I420 || layout == PIXFMT_YV12;
        std::uint8_t* y = out;
        std::uint8_t* u = out + static_cast<std::size_t>(w) * h;
        std::uint8_t* v = u + static_cast<std::size_t>(cw) * ch;
        if (layout == PIXFMT_YV12)
            std::swap(u, v);
        switch (frame->format) {
        case AV_PIX_FMT_YUV420P:
            i420To(layout, I420View{{in[0], in[1], in[2]}, {pitch[0], pitch[1], pitch[2]}}, w, h, out);
            return true;
        case AV_PIX_FMT_YUYV422:
            if (layout == PIXFMT_YUY2)
                libyuv::CopyPlane(in[0], pitch[0], out, 4 * cw, std::min(4 * cw, std::abs(pitch[0])), h);
            else if (planar)
                libyuv::YUY2ToI420(in[0], pitch[0], y, w, u, cw, v, cw, w, h);
            return layout == PIXFMT_YUY2 || planar;
        case AV_PIX_FMT_BGR24:
            if (layout == PIXFMT_RGB)
                libyuv::CopyPlane(in[0], pitch[0], out, 3 * w, 3 * w, h);
            else if (planar)
                libyuv::RGB24ToI420(in[0], pitch[0], y, w, u, cw, v, cw, w, h);
            return layout == PIXFMT_RGB || planar;
        default:
            return false;
        }
    }

    void close()
    {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    std::string path;
    SourceInfo state;
    int frameWidth = 0, frameHeight = 0; // as decoded, before any turn
    std::vector<std::uint8_t> upright;   // a turned frame as I420 before its turn, when not so decoded
    std::vector<std::uint8_t> turned;    // a turned frame as I420
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    AVRational timeBase{1, 1000};
    enuPixFmt target = PIXFMT_I420;
    bool draining = false;
    std::atomic<long long> damaged{0};
    std::atomic<long long> concealed{0};
    static constexpr int maxUnreadableInARow = 1000;
    int unreadableInARow = 0;
    bool havePts = false;
    std::int64_t firstPts = 0;
    long long index = 0;
};

// FFmpeg's log, routed. Lines may come in pieces and from several decoding threads at once.
std::mutex logLock;
std::function<void(const std::string&)> logSink; // guarded by logLock
std::string logPending;                          // a line begun but not yet ended
int logPrintPrefix = 1;

void takeFfmpegLog(void* context, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_WARNING)
        return;
    std::lock_guard<std::mutex> guard(logLock);
    if (!logSink)
        return;
    char text[1024];
    av_log_format_line2(context, level, format, arguments, text, sizeof text, &logPrintPrefix);
    logPending += text;
    for (std::string::size_type end; (end = logPending.find('\n')) != std::string::npos;) {
        const std::string line = logPending.substr(0, end);
        logPending.erase(0, end + 1);
        if (!line.empty())
            logSink(line);
    }
}

bool looksLikeY4m(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[10] = {};
    in.read(head, sizeof head);
    return in.gcount() == sizeof head && std::memcmp(head, "YUV4MPEG2 ", sizeof head) == 0;
}

} // namespace

std::unique_ptr<IFrameSource> openFileSource(const std::string& path, std::string& error)
{
    // Our own reader takes the y4m files it knows, so the decoder-free path the Windows build
    // relies on is the one played here too; FFmpeg takes everything else, and the y4m layouts
    // our reader does not know (10-bit ones, say). A y4m header our reader finds wrong is
    // reported as it says: FFmpeg's own word for a header without a size is "Device or resource
    // busy", and it plays some broken ones as a file without pictures.
    if (looksLikeY4m(path)) {
        if (std::unique_ptr<IFrameSource> source = openY4mSource(path, error))
            return source;
        if (error.find("is not supported") == std::string::npos)
            return nullptr;
    }
    std::unique_ptr<CFfmpegSource> source(new CFfmpegSource);
    if (!source->open(path, error))
        return nullptr;
    return std::unique_ptr<IFrameSource>(source.release());
}

void routeDecoderLog(std::function<void(const std::string& line)> sink)
{
    std::lock_guard<std::mutex> guard(logLock);
    const bool quiet = !sink;
    logSink = std::move(sink);
    logPending.clear();
    logPrintPrefix = 1;
    // FFmpeg hands every message to the callback whatever the level (only its own default
    // callback reads the level), so takeFfmpegLog filters by itself and, with no sink, returns
    // before formatting. The level is still set for the FFmpeg code that asks it before
    // preparing a message.
    av_log_set_level(quiet ? AV_LOG_QUIET : AV_LOG_WARNING);
    av_log_set_callback(takeFfmpegLog);
}

} // namespace kivplay
