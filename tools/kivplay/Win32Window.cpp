// SPDX-License-Identifier: MIT
// The player's window on Windows: a decorated frame (title, close button, moving, resizing)
// and, over its client area, the borderless video window that the renderer draws into. Their
// messages are pumped by a thread of their own, since the playing thread may sit in
// CRender::InputData for a long time.
//
// The renderer stretches each picture over its window's outer rectangle, border included, and
// leaves the clipper to cut away what is not client area. Handed a decorated window, it would
// lose the picture's edges under the frame; under Wine it shows no YUY2 picture at all, since
// the clipped blit's source rectangle can start on an odd column, which Wine refuses for a
// surface stored in two-pixel blocks. So the video window has no frame, like a player's video
// area, and is a top-level window owned by the frame rather than its child: under Wine a
// child window's drawing does not reach the screen.
#include "VideoWindow.h"

#include <vector>

namespace kivplay {

namespace {

const wchar_t frameClass[] = L"kivplayFrame";
const wchar_t videoClass[] = L"kivplayVideo";
constexpr UINT closeMessage = WM_APP + 1; // from the destructor: destroy on the owning thread

class CWin32Window : public IVideoWindow {
public:
    ~CWin32Window() override
    {
        if (thread) {
            if (frame)
                PostMessageW(frame, closeMessage, 0, 0);
            WaitForSingleObject(thread, 5000);
            CloseHandle(thread);
        }
        if (ready)
            CloseHandle(ready);
    }

    bool open(int width, int height, const std::string& title, WindowHandlers handlers,
              std::string& error)
    {
        this->handlers = std::move(handlers);
        this->width = width;
        this->height = height;
        this->title.assign(title.begin(), title.end()); // titles are ASCII here
        ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread = ready ? CreateThread(nullptr, 0, &CWin32Window::threadMain, this, 0, nullptr) : nullptr;
        if (!thread) {
            error = "cannot start the window's thread";
            return false;
        }
        WaitForSingleObject(ready, INFINITE);
        if (!video) {
            error = "cannot create a " + std::to_string(width) + "x" + std::to_string(height) +
                    " window";
            return false;
        }
        return true;
    }

    HWND handle() const override { return video; }

    bool capture(RgbImage& image, std::string& error) override
    {
        // What a blit put on the screen shows up only once the message loop has run a while.
        Sleep(150);
        RECT client;
        if (!IsWindow(video) || !GetClientRect(video, &client)) {
            error = "the window is gone";
            return false;
        }
        POINT origin{0, 0};
        ClientToScreen(video, &origin);
        const int w = client.right, h = client.bottom;
        // From the screen rather than the window: DirectDraw's picture is on the screen, and
        // a window DC may not hold it.
        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h; // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        bool ok = bitmap && memory;
        if (ok) {
            HGDIOBJ old = SelectObject(memory, bitmap);
            ok = BitBlt(memory, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY) != 0;
            GdiFlush();
            SelectObject(memory, old);
        }
        if (ok) {
            image.width = w;
            image.height = h;
            image.pixels.resize(static_cast<std::size_t>(w) * h * 3);
            const unsigned char* p = static_cast<const unsigned char*>(bits);
            for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
                image.pixels[3 * i] = p[4 * i + 2];
                image.pixels[3 * i + 1] = p[4 * i + 1];
                image.pixels[3 * i + 2] = p[4 * i];
            }
        } else {
            error = "cannot read the screen back";
        }
        if (bitmap)
            DeleteObject(bitmap);
        if (memory)
            DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        return ok;
    }

private:
    static DWORD WINAPI threadMain(void* self)
    {
        static_cast<CWin32Window*>(self)->run();
        return 0;
    }

    static void registerClass(const wchar_t* name, WNDPROC procedure)
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = name;
        RegisterClassW(&wc); // fails harmlessly when a second window registers it again
    }

    void run()
    {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        registerClass(frameClass, &CWin32Window::frameProcedure);
        registerClass(videoClass, &CWin32Window::videoProcedure);
        const DWORD style = WS_OVERLAPPEDWINDOW;
        RECT outer{0, 0, width, height};
        AdjustWindowRect(&outer, style, FALSE);
        frame = CreateWindowExW(0, frameClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                outer.right - outer.left, outer.bottom - outer.top, nullptr,
                                nullptr, instance, this);
        if (frame) {
            // Owned by the frame: it stays above it, is hidden with it when minimised and goes
            // when the frame is destroyed. It never takes the focus, so keys reach the frame.
            const RECT area = clientOnScreen();
            video = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, videoClass, title.c_str(),
                                    WS_POPUP, area.left, area.top, area.right - area.left,
                                    area.bottom - area.top, frame, nullptr, instance, this);
            if (!video) {
                DestroyWindow(frame);
                frame = nullptr;
            }
        }
        if (frame) {
            ShowWindow(frame, SW_SHOW);
            ShowWindow(video, SW_SHOWNOACTIVATE);
            UpdateWindow(frame);
            UpdateWindow(video);
        }
        SetEvent(ready);
        if (!frame)
            return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    RECT clientOnScreen() const
    {
        RECT client{0, 0, 0, 0};
        GetClientRect(frame, &client);
        MapWindowPoints(frame, nullptr, reinterpret_cast<POINT*>(&client), 2);
        return client;
    }

    // The video window follows the frame's client area; the renderer asks for its rectangle
    // with every picture.
    void placeVideo()
    {
        if (!video || IsIconic(frame))
            return;
        const RECT area = clientOnScreen();
        SetWindowPos(video, nullptr, area.left, area.top, area.right - area.left,
                     area.bottom - area.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    static LRESULT CALLBACK frameProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(
                                                       reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<CWin32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        switch (message) {
        case WM_KEYDOWN:
            if ((wParam == VK_ESCAPE || wParam == 'Q') && self && self->handlers.quit)
                self->handlers.quit();
            else if (wParam == VK_SPACE && self && self->handlers.togglePause)
                self->handlers.togglePause();
            return 0;
        case WM_MOVE:
        case WM_SIZE:
            if (self)
                self->placeVideo();
            return 0;
        case WM_CLOSE: // the player ends playback, then the destructor destroys the window
            if (self && self->handlers.quit)
                self->handlers.quit();
            return 0;
        case closeMessage:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }

    static LRESULT CALLBACK videoProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(
                                                       reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<CWin32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        switch (message) {
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_PAINT: {
            // Erased to the class's black; the player draws the picture again if it is paused.
            PAINTSTRUCT paint;
            BeginPaint(hwnd, &paint);
            EndPaint(hwnd, &paint);
            if (self && self->handlers.exposed)
                self->handlers.exposed();
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }

    WindowHandlers handlers;
    int width = 0, height = 0;
    std::wstring title;
    HANDLE ready = nullptr;
    HANDLE thread = nullptr;
    HWND frame = nullptr;
    HWND video = nullptr;
};

} // namespace

std::unique_ptr<IVideoWindow> openVideoWindow(int width, int height, const std::string& title,
                                              WindowHandlers handlers, std::string& error)
{
    std::unique_ptr<CWin32Window> window(new CWin32Window);
    if (!window->open(width, height, title, std::move(handlers), error))
        return nullptr;
    return std::unique_ptr<IVideoWindow>(window.release());
}

double processCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    auto seconds = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}

} // namespace kivplay
