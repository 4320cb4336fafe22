// SPDX-License-Identifier: MIT
// USER, GDI and kernel calls of the X11 layer against real windows.
#include "PlatformTest.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace kivtest;

namespace {

HWND NoWindow() { return reinterpret_cast<HWND>(std::uintptr_t(0x7FFFFFF0)); }

class CWindowCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EnsureDisplay())
            KIVTEST_SKIP_OR_FAIL("no X display can be opened");
        kivplat::ClearFaults();
    }
    void TearDown() override { kivplat::ClearFaults(); }
};

TEST_F(CWindowCallsTest, RectanglesOfAWindowWithBorder) {
    CX11TestWindow window(30, 40, 100, 50, 0x000000, true, nullptr, 3);
    ASSERT_TRUE(window.Valid());
    RECT outer{}, client{};
    ASSERT_TRUE(GetWindowRect(window.Handle(), &outer));
    EXPECT_EQ(30, outer.left);
    EXPECT_EQ(40, outer.top);
    EXPECT_EQ(30 + 100 + 6, outer.right);
    EXPECT_EQ(40 + 50 + 6, outer.bottom);
    ASSERT_TRUE(GetClientRect(window.Handle(), &client));
    EXPECT_EQ(0, client.left);
    EXPECT_EQ(0, client.top);
    EXPECT_EQ(100, client.right);
    EXPECT_EQ(50, client.bottom);
}

// A window of the test's own connection inside another window, changed the way a host would:
// each request waited for, so that the server has carried it out when the call returns.
class CChildWindow {
public:
    CChildWindow(std::uint32_t parent, int x, int y, int width, int height, int border)
        : connection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection))
            return;
        id = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, parent, std::int16_t(x),
                          std::int16_t(y), std::uint16_t(width), std::uint16_t(height),
                          std::uint16_t(border), XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        if (!Done(xcb_map_window_checked(connection, id)))
            id = 0;
    }
    ~CChildWindow() { xcb_disconnect(connection); }
    CChildWindow(const CChildWindow&) = delete;
    CChildWindow& operator=(const CChildWindow&) = delete;

    HWND Handle() const { return reinterpret_cast<HWND>(std::uintptr_t(id)); }
    std::uint32_t Id() const { return id; }
    bool Configure(std::uint16_t mask, std::initializer_list<std::uint32_t> values) {
        const std::vector<std::uint32_t> list(values);
        return Done(xcb_configure_window_checked(connection, id, mask, list.data()));
    }
    bool MoveInto(std::uint32_t parent, int x, int y) {
        return Done(xcb_reparent_window_checked(connection, id, parent, std::int16_t(x),
                                                std::int16_t(y)));
    }
    bool Destroy() { return Done(xcb_destroy_window_checked(connection, id)); }

private:
    bool Done(xcb_void_cookie_t cookie) {
        xcb_generic_error_t* error = xcb_request_check(connection, cookie);
        std::free(error);
        return !error;
    }
    xcb_connection_t* connection;
    std::uint32_t id = 0;
};

// A DirectDraw object's clipper bound to a window, as a renderer binds its own: the window
// calls watch the windows bound so.
class CBinding {
public:
    explicit CBinding(HWND window) {
        void* object = nullptr;
        if (DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr) != DD_OK)
            return;
        directDraw = static_cast<IDirectDraw7*>(object);
        if (directDraw->CreateClipper(0, &clipper, nullptr) != DD_OK)
            return;
        bound = window == nullptr || clipper->SetHWnd(0, window) == DD_OK;
    }
    ~CBinding() {
        if (clipper)
            clipper->Release();
        if (directDraw)
            directDraw->Release();
    }
    CBinding(const CBinding&) = delete;
    CBinding& operator=(const CBinding&) = delete;

    bool Bound() const { return bound; }
    bool Bind(HWND window) { return clipper && clipper->SetHWnd(0, window) == DD_OK; }
    void Unbind() {
        if (clipper)
            clipper->Release();
        clipper = nullptr;
    }

private:
    IDirectDraw7* directDraw = nullptr;
    IDirectDrawClipper* clipper = nullptr;
    bool bound = false;
};

TEST_F(CWindowCallsTest, RectangleFollowsTheWindowAndItsAncestors) {
    CX11TestWindow outer(100, 80, 300, 200);
    CX11TestWindow other(600, 50, 200, 200);
    ASSERT_TRUE(outer.Valid() && other.Valid());
    CChildWindow child(outer.Id(), 20, 30, 64, 48, 2);
    CBinding binding(child.Handle());
    ASSERT_TRUE(binding.Bound());
    ASSERT_EQ(1, kivplat::WatchedWindows()) << "the bound window is watched";
    const struct {
        const char* what;
        std::function<bool()> change;
        RECT expected;
    } steps[] = {
        {"as made", [] { return true; }, {120, 110, 188, 162}},
        {"moved in its parent",
         [&] { return child.Configure(XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, {40, 10}); },
         {140, 90, 208, 142}},
        {"resized",
         [&] {
             return child.Configure(XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, {80, 60});
         },
         {140, 90, 224, 154}},
        {"wider border", [&] { return child.Configure(XCB_CONFIG_WINDOW_BORDER_WIDTH, {5}); },
         {140, 90, 230, 160}},
        {"parent moved", [&] { return outer.Move(150, 95); }, {190, 105, 280, 175}},
        {"put into another parent", [&] { return child.MoveInto(other.Id(), 5, 6); },
         {605, 56, 695, 126}},
        {"that parent moved", [&] { return other.Move(610, 70); }, {615, 76, 705, 146}},
        {"the old parent moved again", [&] { return outer.Move(0, 0); }, {615, 76, 705, 146}},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(step.change()) << step.what;
        for (int ask = 0; ask < 2; ++ask) {
            RECT r{};
            ASSERT_TRUE(GetWindowRect(child.Handle(), &r)) << step.what;
            EXPECT_EQ(step.expected.left, r.left) << step.what;
            EXPECT_EQ(step.expected.top, r.top) << step.what;
            EXPECT_EQ(step.expected.right, r.right) << step.what;
            EXPECT_EQ(step.expected.bottom, r.bottom) << step.what;
        }
    }
    ASSERT_TRUE(child.Destroy());
    RECT r;
    EXPECT_FALSE(GetWindowRect(child.Handle(), &r)) << "destroyed";
    EXPECT_EQ(0, kivplat::WatchedWindows()) << "forgotten once its destruction was heard";
}

// Our client's selection on a window, as the server reports it to another client: the events
// every client together selects there.
std::uint32_t AllEventMasks(xcb_connection_t* c, std::uint32_t window) {
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const std::uint32_t masks = attributes ? attributes->all_event_masks : 0;
    std::free(attributes);
    return masks;
}

// A host that makes, binds and destroys windows one after the other: the watch holds the
// windows that live and are bound, no more, and once no clipper is bound any more nothing of
// ours is selected on the windows that remain.
TEST_F(CWindowCallsTest, TenThousandWindowsBoundAndDestroyedLeaveNothingBehind) {
    // The parent on a connection of its own that selects nothing there, so that any selection
    // the server reports on it is ours.
    CX11TestWindow top(20, 20, 200, 150);
    ASSERT_TRUE(top.Valid());
    CChildWindow parent(top.Id(), 0, 0, 200, 150, 0);
    ASSERT_NE(nullptr, parent.Handle());
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const std::uint32_t hostsOwn = AllEventMasks(c, parent.Id());
    ASSERT_EQ(0u, hostsOwn & XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    CBinding binding(nullptr);
    constexpr int kWindows = 10000;
    for (int i = 0; i < kWindows; ++i) {
        const std::uint32_t id = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, parent.Id(), std::int16_t(i % 100),
                          std::int16_t(i % 70), 64, 48, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        std::free(xcb_request_check(c, xcb_map_window_checked(c, id)));
        const HWND handle = reinterpret_cast<HWND>(std::uintptr_t(id));
        ASSERT_TRUE(binding.Bind(handle));
        RECT r{};
        ASSERT_TRUE(GetWindowRect(handle, &r)) << "window " << i;
        ASSERT_EQ(20 + i % 100, r.left) << "window " << i;
        // The windows destroyed before were heard of when this one was bound.
        ASSERT_EQ(1, kivplat::WatchedWindows()) << "window " << i;
        if (i == 0) {
            EXPECT_NE(0u, AllEventMasks(c, parent.Id()) & XCB_EVENT_MASK_STRUCTURE_NOTIFY)
                << "the parent is watched for the window's sake";
        }
        xcb_generic_error_t* error = xcb_request_check(c, xcb_destroy_window_checked(c, id));
        ASSERT_EQ(nullptr, error) << "window " << i;
    }
    binding.Unbind();
    EXPECT_EQ(0, kivplat::WatchedWindows());
    // The withdrawal is sent, not waited for: no order holds between its connection and ours.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (AllEventMasks(c, parent.Id()) != hostsOwn && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(hostsOwn, AllEventMasks(c, parent.Id())) << "our selection is withdrawn";
    xcb_disconnect(c);
}

TEST_F(CWindowCallsTest, HandlesThatNameNoWindowFail) {
    RECT rect;
    for (HWND handle : {HWND(nullptr), NoWindow(), reinterpret_cast<HWND>(~std::uintptr_t(0))}) {
        EXPECT_FALSE(IsWindow(handle));
        EXPECT_FALSE(GetWindowRect(handle, &rect));
        EXPECT_FALSE(GetClientRect(handle, &rect));
        EXPECT_EQ(nullptr, GetDC(handle));
        EXPECT_FALSE(InvalidateRect(handle, nullptr, TRUE));
    }
    CX11TestWindow window(0, 0, 10, 10);
    ASSERT_TRUE(window.Valid());
    EXPECT_TRUE(IsWindow(window.Handle()));
    EXPECT_FALSE(GetWindowRect(window.Handle(), nullptr));
}

TEST_F(CWindowCallsTest, FillRectPaintsTheBrushColourExactly) {
    CX11TestWindow window(50, 50, 80, 40, 0x0000FF);
    ASSERT_TRUE(window.Valid());
    HDC dc = GetDC(window.Handle());
    ASSERT_NE(nullptr, dc);
    HBRUSH brush = CreateSolidBrush(RGB(41, 44, 49));
    ASSERT_NE(nullptr, brush);
    RECT part{10, 5, 50, 30};
    EXPECT_NE(0, FillRect(dc, &part, brush));
    EXPECT_TRUE(Near(window.PixelAt(10, 5), 41, 44, 49, 0)) << ToString(window.PixelAt(10, 5));
    EXPECT_TRUE(Near(window.PixelAt(49, 29), 41, 44, 49, 0));
    EXPECT_TRUE(Near(window.PixelAt(50, 29), 0, 0, 255, 0)) << "right of the rectangle";
    EXPECT_TRUE(Near(window.PixelAt(10, 30), 0, 0, 255, 0)) << "below the rectangle";
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(brush)) << "a brush is deleted once";
    EXPECT_EQ(0, FillRect(dc, &part, brush)) << "a deleted brush paints nothing";
    EXPECT_EQ(0, ReleaseDC(NoWindow(), dc)) << "a device context belongs to its window";
    EXPECT_EQ(1, ReleaseDC(window.Handle(), dc));
    EXPECT_EQ(0, ReleaseDC(window.Handle(), dc)) << "and is given back once";
}

TEST_F(CWindowCallsTest, InvalidateRectErasesAndExposes) {
    CX11TestWindow window(60, 60, 40, 40, 0x00FF00);
    ASSERT_TRUE(window.Valid());
    HDC dc = GetDC(window.Handle());
    ASSERT_NE(nullptr, dc);
    HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    RECT all{0, 0, 40, 40};
    ASSERT_NE(0, FillRect(dc, &all, brush));
    window.DrainEvents();

    RECT left{0, 0, 20, 40};
    EXPECT_TRUE(InvalidateRect(window.Handle(), &left, FALSE));
    EXPECT_TRUE(window.WaitForExpose(2000));
    EXPECT_TRUE(Near(window.PixelAt(5, 5), 255, 0, 0, 0)) << "without erase nothing is painted";

    EXPECT_TRUE(InvalidateRect(window.Handle(), &left, TRUE));
    EXPECT_TRUE(window.WaitForExpose(2000));
    EXPECT_TRUE(Near(window.PixelAt(5, 5), 0, 255, 0, 0)) << ToString(window.PixelAt(5, 5));
    EXPECT_TRUE(Near(window.PixelAt(30, 5), 255, 0, 0, 0)) << "outside the rectangle";

    EXPECT_TRUE(InvalidateRect(window.Handle(), nullptr, TRUE));
    EXPECT_TRUE(Near(window.PixelAt(30, 5), 0, 255, 0, 0)) << "null erases the whole area";
    DeleteObject(brush);
    ReleaseDC(window.Handle(), dc);
}

TEST_F(CWindowCallsTest, SleepWaitsAtLeastTheTimeAsked) {
    const auto start = std::chrono::steady_clock::now();
    Sleep(20);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(20));
    Sleep(0); // gives up the processor and returns
}

} // namespace
