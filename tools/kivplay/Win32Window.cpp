// The player's window on Windows: a top-level window whose messages are pumped by a thread of
// its own, since the playing thread may sit in CRender::InputData for a long time.
#include "VideoWindow.h"

#include <vector>

namespace kivplay {

namespace {

const wchar_t windowClass[] = L"kivplayWindow";
constexpr UINT closeMessage = WM_APP + 1; // from the destructor: destroy on the owning thread

class CWin32Window : public IVideoWindow {
public:
    ~CWin32Window() override
    {
        if (thread) {
            if (window)
                PostMessageW(window, closeMessage, 0, 0);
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
        if (!window) {
            error = "cannot create a " + std::to_string(width) + "x" + std::to_string(height) +
                    " window";
            return false;
        }
        return true;
    }

    HWND handle() const override { return window; }

    bool capture(RgbImage& image, std::string& error) override
    {
        // What a blit put on the screen shows up only once the message loop has run a while.
        Sleep(150);
        RECT client;
        if (!IsWindow(window) || !GetClientRect(window, &client)) {
            error = "the window is gone";
            return false;
        }
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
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

    void run()
    {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW wc{};
        wc.lpfnWndProc = &CWin32Window::procedure;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = windowClass;
        RegisterClassW(&wc); // fails harmlessly when a second window registers it again
        const DWORD style = WS_OVERLAPPEDWINDOW;
        RECT outer{0, 0, width, height};
        AdjustWindowRect(&outer, style, FALSE);
        window = CreateWindowExW(0, windowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                 outer.right - outer.left, outer.bottom - outer.top, nullptr,
                                 nullptr, instance, this);
        if (window) {
            ShowWindow(window, SW_SHOW);
            UpdateWindow(window);
        }
        SetEvent(ready);
        if (!window)
            return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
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

    WindowHandlers handlers;
    int width = 0, height = 0;
    std::wstring title;
    HANDLE ready = nullptr;
    HANDLE thread = nullptr;
    HWND window = nullptr;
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
