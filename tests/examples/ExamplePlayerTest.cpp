// SPDX-License-Identifier: MIT
// The example player, built outside the tree against an installed kivrender, run as its user
// runs it: on clips this test encodes (FFV1, so that decoded rows are padded past the picture
// width), with its window read back from the screen while it plays, resized and closed by
// another client as a window manager would, and its CPU time timed against untimed.
// KIV_EXAMPLE_PLAYER names the player to run.
#include "X11TestWindow.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Quadrant colours, top-left, top-right, bottom-left, bottom-right: a row read with the wrong
// stride, planes swapped or chroma misplaced shows at some quadrant's centre.
const int kQuadrants[4][3] = {{200, 40, 40}, {40, 190, 60}, {50, 60, 210}, {220, 210, 50}};
const int kTolerance = 24; // BT.601 there and back, in 8 bits, plus the stretch

// BT.601 limited range, as the library's YUV surfaces are shown.
void ToYuv(const int rgb[3], int yuv[3])
{
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    yuv[0] = int(16.5 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
    yuv[1] = int(128.5 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
    yuv[2] = int(128.5 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
}

// Writes `frames` copies of the quadrant picture, one each `frameDuration` seconds.
bool WriteClip(const std::string& path, int width, int height, int frames,
               AVRational frameDuration, AVPixelFormat format)
{
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()) < 0)
        return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    AVCodecContext* encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = encoder && stream && frame && packet;
    if (ok) {
        encoder->width = width;
        encoder->height = height;
        encoder->pix_fmt = format;
        encoder->time_base = frameDuration;
        if (out->oformat->flags & AVFMT_GLOBALHEADER)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        stream->time_base = frameDuration;
        frame->format = format;
        frame->width = width;
        frame->height = height;
        ok = avcodec_open2(encoder, codec, nullptr) >= 0 &&
             avcodec_parameters_from_context(stream->codecpar, encoder) >= 0 &&
             avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
             avformat_write_header(out, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0;
    }
    if (ok) {
        const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
        for (int plane = 0; plane < 3; ++plane) {
            const int sx = plane ? layout->log2_chroma_w : 0, sy = plane ? layout->log2_chroma_h : 0;
            for (int y = 0; y < AV_CEIL_RSHIFT(height, sy); ++y)
                for (int x = 0; x < AV_CEIL_RSHIFT(width, sx); ++x) {
                    const int quadrant = ((y << sy) >= height / 2) * 2 + ((x << sx) >= width / 2);
                    int yuv[3];
                    ToYuv(kQuadrants[quadrant], yuv);
                    frame->data[plane][y * frame->linesize[plane] + x] = uint8_t(yuv[plane]);
                }
        }
    }
    auto drain = [&] {
        while (ok && avcodec_receive_packet(encoder, packet) == 0) {
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            ok = av_interleaved_write_frame(out, packet) >= 0;
        }
    };
    for (int i = 0; ok && i < frames; ++i) {
        frame->pts = i;
        ok = avcodec_send_frame(encoder, frame) >= 0;
        drain();
    }
    if (ok) {
        avcodec_send_frame(encoder, nullptr);
        drain();
        ok = av_write_trailer(out) >= 0;
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    if (out->pb)
        avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TempPath(const std::string& name)
{
    return ::testing::TempDir() + "kiv_example_" + std::to_string(getpid()) + "_" + name;
}

// One run of the player, its output kept in files.
class CPlayerRun {
public:
    explicit CPlayerRun(const std::vector<std::string>& args)
        : outPath(TempPath("out")), errPath(TempPath("err"))
    {
        const char* player = std::getenv("KIV_EXAMPLE_PLAYER");
        started = Clock::now();
        pid = fork();
        if (pid == 0) {
            std::freopen(outPath.c_str(), "w", stdout);
            std::freopen(errPath.c_str(), "w", stderr);
            std::vector<char*> argv{const_cast<char*>(player)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(player, argv.data());
            _exit(127);
        }
    }
    ~CPlayerRun()
    {
        if (pid > 0 && !finished) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::remove(outPath.c_str());
        std::remove(errPath.c_str());
    }

    // Waits up to `limit` for the player to end; false when it is still running.
    bool Wait(std::chrono::milliseconds limit)
    {
        for (const auto until = Clock::now() + limit; !finished && Clock::now() < until;) {
            int status = 0;
            rusage usage{};
            if (wait4(pid, &status, WNOHANG, &usage) == pid) {
                finished = true;
                ended = Clock::now();
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return finished;
    }
    int ExitCode() const { return exitCode; }
    double Seconds() const { return std::chrono::duration<double>(ended - started).count(); }
    // User and system time of the player and all its threads, once it has ended.
    double CpuSeconds() const { return cpuSeconds; }
    std::string Out() const { return Slurp(outPath); }
    std::string Err() const { return Slurp(errPath); }

private:
    std::string outPath, errPath;
    pid_t pid = -1;
    bool finished = false;
    int exitCode = -1; // -1: ended by a signal
    double cpuSeconds = 0;
    Clock::time_point started, ended;
};

// The test's own view of the display: finding the player's window, resizing and closing it.
class CDisplay {
public:
    CDisplay() : connection(xcb_connect(nullptr, nullptr))
    {
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    ~CDisplay() { xcb_disconnect(connection); }

    // The top-level window whose WM_NAME is `title`, waiting up to `limit` for it; 0 if none.
    xcb_window_t FindWindow(const std::string& title, std::chrono::milliseconds limit)
    {
        for (const auto until = Clock::now() + limit; Clock::now() < until;) {
            xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
            xcb_window_t found = 0;
            for (int i = 0; tree && i < xcb_query_tree_children_length(tree) && !found; ++i) {
                const xcb_window_t child = xcb_query_tree_children(tree)[i];
                xcb_get_property_reply_t* name = xcb_get_property_reply(connection,
                    xcb_get_property(connection, 0, child, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0,
                                     1024), nullptr);
                if (name && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                        xcb_get_property_value_length(name)) == title)
                    found = child;
                std::free(name);
            }
            std::free(tree);
            if (found)
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    void Resize(xcb_window_t window, uint32_t width, uint32_t height)
    {
        const uint32_t size[] = {width, height};
        xcb_configure_window(connection, window,
                             XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(connection);
    }

    // What a window manager sends when the user closes a window.
    void AskToClose(xcb_window_t window)
    {
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = Atom("WM_PROTOCOLS");
        message.data.data32[0] = Atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection);
    }

    // Waits up to `limit` until the centres of the window's quadrants, at the given size, show
    // the clip's colours; the colours last seen go to `seen`.
    bool ShowsQuadrants(xcb_window_t window, int width, int height,
                        std::chrono::milliseconds limit, std::string& seen)
    {
        for (const auto until = Clock::now() + limit; Clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
                connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
            if (!origin)
                continue;
            const int left = origin->dst_x, top = origin->dst_y;
            std::free(origin);
            bool all = true;
            seen.clear();
            for (int q = 0; q < 4; ++q) {
                const int x = left + (q % 2 ? 3 * width / 4 : width / 4);
                const int y = top + (q / 2 ? 3 * height / 4 : height / 4);
                const std::vector<kivtest::CRgb> pixel = kivtest::CX11TestWindow::ReadRoot(x, y, 1, 1);
                if (pixel.empty()) {
                    all = false;
                    continue;
                }
                seen += kivtest::ToString(pixel[0]) + " ";
                all = all && kivtest::Near(pixel[0], kQuadrants[q][0], kQuadrants[q][1],
                                           kQuadrants[q][2], kTolerance);
            }
            if (all)
                return true;
        }
        return false;
    }

private:
    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    xcb_connection_t* connection;
    xcb_window_t root = 0;
};

class ExampleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("KIV_EXAMPLE_PLAYER"), nullptr) << "KIV_EXAMPLE_PLAYER is not set";
        ASSERT_TRUE(kivtest::EnsureDisplay()) << "no X display";
    }
    void TearDown() override
    {
        for (const std::string& clip : clips)
            std::remove(clip.c_str());
    }
    std::string Clip(const std::string& name, int width, int height, int frames,
                     AVRational frameDuration, AVPixelFormat format = AV_PIX_FMT_YUV420P)
    {
        const std::string path = TempPath(name + ".mkv");
        clips.push_back(path);
        EXPECT_TRUE(WriteClip(path, width, height, frames, frameDuration, format)) << path;
        return path;
    }

private:
    std::vector<std::string> clips;
};

struct CPlayCase {
    const char* name;
    int width, height;
};

class ExamplePlayer : public ExampleTest, public ::testing::WithParamInterface<CPlayCase> {};

// Plays the whole clip at its pace into a window of the clip's size, and keeps filling the
// window when another client makes it larger.
TEST_P(ExamplePlayer, PlaysTheClipPacedAndFollowsAResize)
{
    const CPlayCase& c = GetParam();
    const int frames = 40; // 1.6 s at 25 fps
    const std::string clip = Clip(c.name, c.width, c.height, frames, {1, 25});
    CPlayerRun run({clip});
    CDisplay display;
    const xcb_window_t window = display.FindWindow(clip, std::chrono::seconds(10));
    ASSERT_NE(window, 0u) << "no window titled " << clip << "; stderr: " << run.Err();

    std::string seen;
    EXPECT_TRUE(display.ShowsQuadrants(window, c.width, c.height, std::chrono::seconds(1), seen))
        << "at " << c.width << "x" << c.height << " the quadrants show " << seen;
    const int wider = c.width * 2 + 1, taller = c.height * 3 / 2;
    display.Resize(window, wider, taller);
    EXPECT_TRUE(display.ShowsQuadrants(window, wider, taller, std::chrono::milliseconds(800), seen))
        << "resized to " << wider << "x" << taller << " the quadrants show " << seen;

    ASSERT_TRUE(run.Wait(std::chrono::seconds(30))) << "still playing after 30 s";
    EXPECT_EQ(run.ExitCode(), 0) << run.Err();
    EXPECT_EQ(run.Out(), "played " + std::to_string(frames) + " pictures\n");
    // Paced by its clock: the last picture is due 39 frames after the first.
    EXPECT_GE(run.Seconds(), (frames - 1) / 25.0 - 0.1);
}

INSTANTIATE_TEST_SUITE_P(Clips, ExamplePlayer,
                         ::testing::Values(CPlayCase{"odd_203x117", 203, 117},
                                           CPlayCase{"even_320x240", 320, 240}),
                         [](const ::testing::TestParamInfo<CPlayCase>& info) {
                             return std::string(info.param.name);
                         });

// A close while the next picture is far off ends the wait for it at once, not when it is due.
TEST_F(ExampleTest, CloseEndsTheWaitForAFarPicture)
{
    const std::string clip = Clip("far", 160, 96, 3, {20, 1}); // a picture every 20 s
    CPlayerRun run({clip});
    CDisplay display;
    const xcb_window_t window = display.FindWindow(clip, std::chrono::seconds(10));
    ASSERT_NE(window, 0u) << "no window titled " << clip << "; stderr: " << run.Err();
    std::string seen;
    ASSERT_TRUE(display.ShowsQuadrants(window, 160, 96, std::chrono::seconds(2), seen)) << seen;

    display.AskToClose(window);
    ASSERT_TRUE(run.Wait(std::chrono::seconds(8))) << "the close did not end the wait";
    EXPECT_EQ(run.ExitCode(), 0) << run.Err();
    EXPECT_LT(run.Seconds(), 19.0); // before the second picture was due
    EXPECT_NE(run.Out().find("played "), std::string::npos) << run.Out();
}

// A timed run costs about the CPU an untimed run of the same clip does, per picture: the player
// sleeps until each picture is nearly due instead of leaving InputData to poll the clock for a
// whole frame interval (which costs that interval in CPU). The margin beyond 1.5 times allows
// for the millisecond or so InputData still polls, and for a loaded machine; polling a whole
// frame interval is ten times past it.
TEST_F(ExampleTest, TimedPlaybackCostsAboutTheCpuOfUntimed)
{
    const int frames = 50; // 2 s at 25 fps
    const std::string clip = Clip("cpu", 640, 360, frames, {1, 25});
    const struct {
        const char* name;
        std::vector<std::string> args;
    } modes[] = {{"untimed", {clip, "--untimed"}}, {"timed", {clip}}};
    double perPicture[2] = {};
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(modes[m].name);
        CPlayerRun run(modes[m].args);
        ASSERT_TRUE(run.Wait(std::chrono::seconds(30))) << "still playing after 30 s";
        ASSERT_EQ(run.ExitCode(), 0) << run.Err();
        ASSERT_EQ(run.Out(), "played " + std::to_string(frames) + " pictures\n");
        perPicture[m] = run.CpuSeconds() * 1000 / frames;
    }
    const double untimedMs = perPicture[0], timedMs = perPicture[1];
    const double marginMs = 3;
    std::printf("example player CPU per picture: untimed %.2f ms, timed %.2f ms (%.2fx)\n",
                untimedMs, timedMs, untimedMs > 0 ? timedMs / untimedMs : 0.0);
    EXPECT_LE(timedMs, std::max(1.5 * untimedMs, untimedMs + marginMs))
        << "timed " << timedMs << " ms a picture against untimed " << untimedMs << " ms";
}

struct CRefusal {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* message; // part of what it prints on stderr
};

// What the player says and returns when it has nothing it can play.
TEST_F(ExampleTest, RefusesWhatItCannotPlay)
{
    const CRefusal cases[] = {
        {"no file named", {}, 2, "usage: player FILE"},
        {"a missing file", {TempPath("missing.mkv")}, 1, "no 4:2:0 video to play in"},
        {"a 4:4:4 clip", {Clip("yuv444", 64, 48, 2, {1, 25}, AV_PIX_FMT_YUV444P)}, 1,
         "no 4:2:0 video to play in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPlayerRun run(c.args);
        ASSERT_TRUE(run.Wait(std::chrono::seconds(10)));
        EXPECT_EQ(run.ExitCode(), c.exitCode);
        EXPECT_NE(run.Err().find(c.message), std::string::npos) << run.Err();
        EXPECT_EQ(run.Out(), "");
    }
}

} // namespace
