// SPDX-License-Identifier: MIT
// A complete small video player on kivrender for Linux, to be read top to bottom: FFmpeg
// decodes the file, xcb makes the window, and a CRender shows each picture in the window when
// the player's own clock says it is due. `player FILE` plays a 4:2:0 video once and prints
// "played N pictures"; closing the window quits. `player FILE --untimed` shows the pictures
// as fast as they decode, which is what decoding and drawing alone cost. Exit status: 0 played
// or closed, 1 the file or the display cannot be used, 2 no file named. Build: see
// CMakeLists.txt beside it.
#include <Render.h>
#include <kivrender_version.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Step 1: the playback clock. The renderer reads it while InputData waits for a picture's
// time, on the thread that called InputData, so it must move on without that thread. A real
// player follows its audio output here; this one counts milliseconds of the steady clock since
// Start. It also gives the player a way to sleep until a picture is due: InputData's own wait
// polls the clock without sleeping, so a picture handed over early would keep a core busy
// until its time.
class CPlayClock : public IPlayer {
public:
    // Start, SleepUntil and the renderer's reads all come from the playing thread.
    void Start() { start = std::chrono::steady_clock::now(); }
    // Answers 0xFFFFFFFF from now on: that ends a wait in InputData, and a SleepUntil, at once.
    // Any thread.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopped = true;
        }
        woken.notify_all();
    }
    unsigned int getPlayTime() override
    {
        if (stopped)
            return 0xFFFFFFFFu;
        using namespace std::chrono;
        return unsigned(duration_cast<milliseconds>(steady_clock::now() - start).count());
    }
    // Sleeps until the clock reads `time`; false when Stop ended the sleep (or came before it).
    bool SleepUntil(unsigned int time)
    {
        std::unique_lock<std::mutex> hold(lock);
        woken.wait_until(hold, start + std::chrono::milliseconds(time),
                         [this] { return stopped.load(); });
        return !stopped;
    }

private:
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::atomic<bool> stopped{false};
    std::mutex lock;
    std::condition_variable woken;
};

// Step 2: the picture layout. With PIXFMT_I420 the library takes the Y plane (width x height),
// then U and V ((width + 1) / 2 x (height + 1) / 2 each), rows tightly packed, no gaps. In an
// AVFrame rows are linesize bytes apart, usually more than a row for alignment: copy each row.
// (av_image_copy_to_buffer with alignment 1 does the same in one call.)
static void PackI420(const AVFrame* frame, unsigned char* to)
{
    const int widths[3] = {frame->width, (frame->width + 1) / 2, (frame->width + 1) / 2};
    const int heights[3] = {frame->height, (frame->height + 1) / 2, (frame->height + 1) / 2};
    for (int plane = 0; plane < 3; ++plane)
        for (int row = 0; row < heights[plane]; ++row, to += widths[plane])
            std::memcpy(to, frame->data[plane] + row * frame->linesize[plane], widths[plane]);
}

static xcb_atom_t Atom(xcb_connection_t* x, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

int main(int argc, char** argv)
{
    const bool untimed = argc == 3 && std::string(argv[2]) == "--untimed";
    if (argc != 2 && !untimed) {
        std::fprintf(stderr, "usage: player FILE [--untimed]   (kivrender %s)\n",
                     KIVRENDER_VERSION_STRING);
        return 2;
    }

    // Step 3: open the file and its decoder.
    AVFormatContext* input = nullptr;
    const AVCodec* codec = nullptr;
    AVCodecContext* decoder = nullptr;
    int stream = -1;
    if (avformat_open_input(&input, argv[1], nullptr, nullptr) < 0 ||
        avformat_find_stream_info(input, nullptr) < 0 ||
        (stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)) < 0 ||
        !(decoder = avcodec_alloc_context3(codec)) ||
        avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder, codec, nullptr) < 0 || decoder->pix_fmt != AV_PIX_FMT_YUV420P) {
        // Other layouts: libswscale's sws_scale converts into the same packed I420 layout.
        std::fprintf(stderr, "player: no 4:2:0 video to play in %s\n", argv[1]);
        return 1;
    }
    const int width = decoder->width, height = decoder->height;

    // Step 4: a window of the video's size, titled with the file name. Border width 0: the
    // renderer draws over the whole outer rectangle, so it wants a plain video window of its
    // own. StructureNotify reports resizes and the window's end; WM_DELETE_WINDOW, a close.
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "player: cannot open the display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_atom_t protocols = Atom(x, "WM_PROTOCOLS"), closeAtom = Atom(x, "WM_DELETE_WINDOW");
    const xcb_window_t window = xcb_generate_id(x);
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                      &events);
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        std::strlen(argv[1]), argv[1]);
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1,
                        &closeAtom);
    xcb_map_window(x, window);
    // A round trip: once its reply is in, the server has made and mapped the window, so the
    // first picture is not drawn (and lost) on a window that is not mapped yet; the library's
    // pictures travel on a connection of its own, which X does not order against this one.
    // Under a window manager, which maps the window in its own time, wait for the MapNotify.
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));

    // Step 5: bind a renderer to the window. On Linux a HWND is the X window id.
    CRender render;
    CPlayClock clock;
    if (render.Init(reinterpret_cast<HWND>(uintptr_t(window)), width, height, PIXFMT_I420) != 0) {
        std::fprintf(stderr, "player: the renderer cannot use the window\n");
        return 1;
    }
    render.setPlayer(&clock); // after every successful Init

    // Step 6: window events on a thread of their own, as the main thread sleeps until pictures
    // are due. A resize needs nothing: the renderer stretches each picture over the window's
    // size at the time. A close, or the window's end, stops the clock (ending the sleep, or a
    // wait in InputData) and playback.
    std::atomic<bool> quit{false};
    std::thread watcher([&] {
        for (bool gone = false; !gone;) {
            xcb_generic_event_t* event = xcb_wait_for_event(x); // null: the display went away
            const int type = event ? event->response_type & 0x7f : 0;
            gone = !event || type == XCB_DESTROY_NOTIFY;
            if (gone || (type == XCB_CLIENT_MESSAGE &&
                         ((xcb_client_message_event_t*)event)->data.data32[0] == closeAtom)) {
                quit = true;
                clock.Stop();
            }
            std::free(event);
        }
    });

    // Step 7: decode and show.
    std::vector<unsigned char> picture(width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2));
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int64_t first = AV_NOPTS_VALUE;
    int played = 0;
    for (bool reading = true; reading && !quit;) {
        reading = av_read_frame(input, packet) >= 0;
        if (!reading || packet->stream_index == stream)
            avcodec_send_packet(decoder, reading ? packet : nullptr); // null: hand out the rest
        av_packet_unref(packet);
        while (!quit && avcodec_receive_frame(decoder, frame) == 0) {
            if (frame->format != AV_PIX_FMT_YUV420P || frame->width != width ||
                frame->height != height)
                continue; // changed mid-stream: a real player would UnInit and Init again
            PackI420(frame, picture.data());
            // Timestamps in the clock's unit (ms) from the first picture on. frameRate is not a
            // frame rate: a picture is due once the clock is less than frameRate units before its
            // timestamp, so 2 means on time (at most 1 ms early). Without a time: shown at once.
            const int64_t pts = frame->best_effort_timestamp;
            if (untimed || pts == AV_NOPTS_VALUE) {
                render.InputData(picture.data(), picture.size(), nullptr);
                ++played;
                continue;
            }
            if (first == AV_NOPTS_VALUE) {
                first = pts;
                clock.Start(); // playback starts with the first picture
            }
            mediaParam timing = {};
            timing.frameRate = 2;
            timing.timestamp = static_cast<unsigned int>(
                av_rescale_q(pts - first, input->streams[stream]->time_base, {1, 1000}));
            // Sleep until the picture's due span opens (frameRate - 1 units before its
            // timestamp), then hand it over: InputData finds it due at its first clock read
            // and shows it without polling. Waking earlier would only spin in InputData's wait
            // for the difference. A close ends the sleep at once.
            const unsigned int spanStart =
                timing.timestamp - std::min<unsigned int>(timing.timestamp, timing.frameRate - 1);
            if (!clock.SleepUntil(spanStart))
                break;
            render.InputData(picture.data(), picture.size(), &timing); // shows it when due
            ++played;
        }
    }

    // Step 8: tear down. UnInit paints the window with the background colour.
    render.UnInit();
    clock.Stop();
    xcb_destroy_window(x, window); // the watcher sees it go and returns
    xcb_flush(x);
    watcher.join();
    xcb_disconnect(x);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    std::printf("played %d pictures\n", played);
    return 0;
}
