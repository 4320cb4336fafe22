// SPDX-License-Identifier: MIT
// The presenter's per-picture path and its failure handling, through the platform's fault plan.
#include "RenderFixture.h"

#include "DDrawPresenter.h"

namespace {

class PresenterTest : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        if (!displayOpen)
            return;
        window = std::make_unique<XTestWindow>(20, 30, 128, 96);
        picture = QuadrantPicture(PIXFMT_YUY2, 64, 48);
        planes.plane[0] = picture.data();
        planes.stride[0] = 4 * 32;
    }
    void TearDown() override
    {
        presenter.Release();
        window.reset();
        RenderTest::TearDown();
    }
    void SetUpPresenter()
    {
        DDSURFACEDESC2 description;
        MakeYUY2SurfaceDesc(&description, 64, 48);
        ASSERT_EQ(presenter.Setup(window->Handle(), &description, CopyYUY2), DD_OK);
        kivplat::JournalClear();
    }

    std::unique_ptr<XTestWindow> window;
    std::vector<unsigned char> picture;
    PlaneSet planes = {};
    CDDrawPresenter presenter;
};

TEST_F(PresenterTest, EmptyPresenterMakesNoPlatformCall)
{
    EXPECT_EQ(presenter.Present(&planes), E_INVALIDARG);
    presenter.ClearWindow();
    presenter.Release();
    presenter.Release();
    EXPECT_TRUE(kivplat::JournalLines().empty());
}

TEST_F(PresenterTest, OnePictureIsOneLockCopyUnlockAndBlit)
{
    SetUpPresenter();

    EXPECT_EQ(presenter.Present(&planes), DD_OK);

    const std::vector<std::string> expected = {"Lock", "Unlock", "GetWindowRect", "Blt"};
    EXPECT_EQ(kivplat::JournalCalls(), expected);
    EXPECT_EQ(Calls("Lock").front(), "Lock flags=0x21");
    // The whole picture onto the window's whole outer rectangle, in screen coordinates.
    EXPECT_EQ(Calls("Blt").front(), "Blt dst=20,30,148,126 src=0,0,64,48 flags=0x1000000");
}

TEST_F(PresenterTest, LostSurfaceOnLockRestoresBothAndDropsThePicture)
{
    SetUpPresenter();
    kivplat::FailCall("Lock", DDERR_SURFACELOST);

    EXPECT_EQ(presenter.Present(&planes), DDERR_SURFACELOST);

    const std::vector<std::string> expected = {"Lock flags=0x21", "Restore surface=primary",
                                               "Restore surface=offscreen"};
    EXPECT_EQ(kivplat::JournalLines(), expected);

    kivplat::JournalClear();
    EXPECT_EQ(presenter.Present(&planes), DD_OK);
    EXPECT_EQ(CountCalls("Blt"), 1) << "the next picture is shown once the surfaces are back";
}

TEST_F(PresenterTest, OtherLockFailureIsPassedUpWithoutRestoring)
{
    SetUpPresenter();
    kivplat::FailCall("Lock", DDERR_SURFACEBUSY);

    EXPECT_EQ(presenter.Present(&planes), DDERR_SURFACEBUSY);

    EXPECT_EQ(kivplat::JournalCalls(), std::vector<std::string>{"Lock"});
}

TEST_F(PresenterTest, LostSurfaceOnBlitRestoresBoth)
{
    SetUpPresenter();
    kivplat::FailCall("Blt", DDERR_SURFACELOST);

    EXPECT_EQ(presenter.Present(&planes), DD_OK);

    const std::vector<std::string> calls = kivplat::JournalCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "Restore");
    EXPECT_EQ(kivplat::JournalLines().back(), "Restore surface=offscreen");
    EXPECT_EQ(CountCalls("Restore"), 2);
}

TEST_F(PresenterTest, DisplayLostUntilRestoredIsRecoveredOnTheNextPicture)
{
    SetUpPresenter();
    kivplat::ReportSurfacesLost();

    EXPECT_EQ(presenter.Present(&planes), DDERR_SURFACELOST);
    kivplat::JournalClear();
    EXPECT_EQ(presenter.Present(&planes), DD_OK);
    EXPECT_EQ(CountCalls("Blt"), 1);
}

TEST_F(PresenterTest, BusyBlitterIsAskedAgainUntilItTakesTheBlit)
{
    for (int busy : {1, 3, 20}) {
        SetUpPresenter();
        kivplat::BltBusy(busy);
        EXPECT_EQ(presenter.Present(&planes), DD_OK);
        EXPECT_EQ(CountCalls("Blt"), busy + 1);
        EXPECT_EQ(CountCalls("Restore"), 0);
    }
}

TEST_F(PresenterTest, BlitterBusyWithoutEndDropsThePictureAfterTheLastTry)
{
    SetUpPresenter();
    constexpr int kBeyond = 3;
    kivplat::BltBusy(CDDrawPresenter::kBusyBlitTries + kBeyond);
    EXPECT_EQ(presenter.Present(&planes), DD_OK);
    EXPECT_EQ(CountCalls("Restore"), 0);

    // The next picture is offered afresh and lands once the blitter is free: the first one took
    // exactly the tries it had (the journal keeps too few lines to count them there).
    kivplat::JournalClear();
    EXPECT_EQ(presenter.Present(&planes), DD_OK);
    EXPECT_EQ(CountCalls("Blt"), kBeyond + 1);
}

TEST_F(PresenterTest, OtherBlitFailureIsNotReported)
{
    SetUpPresenter();
    kivplat::FailCall("Blt", DDERR_GENERIC);
    EXPECT_EQ(presenter.Present(&planes), DD_OK);
    EXPECT_EQ(CountCalls("Blt"), 1);
    EXPECT_EQ(CountCalls("Restore"), 0);
}

TEST_F(PresenterTest, WindowWithoutRectangleSkipsTheBlit)
{
    SetUpPresenter();
    kivplat::FailCall("GetWindowRect", DDERR_GENERIC);
    EXPECT_EQ(presenter.Present(&planes), DD_OK);
    EXPECT_EQ(CountCalls("Unlock"), 1);
    EXPECT_EQ(CountCalls("Blt"), 0);
}

TEST_F(PresenterTest, ClearWindowOfAGoneWindowDoesNothing)
{
    SetUpPresenter();
    window->Destroy();
    kivplat::JournalClear();

    presenter.ClearWindow();

    const std::vector<std::string> expected = {"GetHWnd", "IsWindow"};
    EXPECT_EQ(kivplat::JournalCalls(), expected);
}

// A clipper that no longer clips to the window (its display connection broke or was replaced
// by one to another server) means the handle may now name someone else's window.
TEST_F(PresenterTest, ClearWindowOfAWindowTheClipperLostDoesNothing)
{
    SetUpPresenter();
    kivplat::FailCall("GetHWnd", DDERR_GENERIC);

    presenter.ClearWindow();

    EXPECT_EQ(kivplat::JournalCalls(), std::vector<std::string>{"GetHWnd"});
    EXPECT_TRUE(ScreenShows(20 + 5, 30 + 5, {0, 0, 0}, 0)) << "the window keeps its black";
}

TEST_F(PresenterTest, ClearWindowWithoutDeviceContextOnlyInvalidates)
{
    SetUpPresenter();
    kivplat::FailCall("GetDC", 0);

    presenter.ClearWindow();

    const std::vector<std::string> expected = {"GetHWnd", "IsWindow", "GetClientRect",
                                               "InvalidateRect", "GetDC"};
    EXPECT_EQ(kivplat::JournalCalls(), expected);
}

TEST_F(PresenterTest, ClearWindowPaintsTheClientAreaAndGivesTheContextBack)
{
    SetUpPresenter();

    presenter.ClearWindow();

    const std::vector<std::string> expected = {
        "GetHWnd", "IsWindow", "GetClientRect", "InvalidateRect", "GetDC", "CreateSolidBrush",
        "FillRect", "DeleteObject", "ReleaseDC"};
    EXPECT_EQ(kivplat::JournalCalls(), expected);
    EXPECT_EQ(Calls("FillRect").front(), "FillRect rect=0,0,128,96");
    EXPECT_TRUE(ScreenShows(20 + 5, 30 + 5, {41, 44, 49}, 0));
    EXPECT_TRUE(ScreenShows(20 + 127, 30 + 95, {41, 44, 49}, 0));
}

// The paint must come after the last picture on a display that blits on a thread of its own:
// a lock of the primary surface, granted once its blits are done, comes first. A display
// that answers busy is asked again, 1 ms apart and a bounded number of times; this layer
// has its blits on the window at return and refuses the lock at once.
TEST_F(PresenterTest, ClearWindowAfterAPictureWaitsForItsBlitFirst)
{
    struct Case {
        const char* name;
        int busyLocks;
        int locks;
    } cases[] = {
        {"no picture: no lock", -1, 0},
        {"answered at once", 0, 1},
        {"busy three times", 3, 4},
        {"busy past the bound", CDDrawPresenter::kLastBlitTries + 50,
         CDDrawPresenter::kLastBlitTries},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpPresenter();
        if (c.busyLocks >= 0) {
            ASSERT_EQ(presenter.Present(&planes), DD_OK);
        }
        kivplat::ClearFaults();
        if (c.busyLocks > 0)
            kivplat::FailCall("Lock", DDERR_WASSTILLDRAWING, 1, c.busyLocks);
        kivplat::JournalClear();

        presenter.ClearWindow();

        std::vector<std::string> expected = {"GetHWnd", "IsWindow"};
        for (int i = 0; i < c.locks; ++i) {
            expected.push_back("Lock");
            if (i + 1 < c.locks)
                expected.push_back("Sleep");
        }
        // Past the bound the last busy answer is followed by a sleep too.
        if (c.busyLocks >= c.locks && c.locks > 0)
            expected.push_back("Sleep");
        for (const char* call : {"GetClientRect", "InvalidateRect", "GetDC", "CreateSolidBrush",
                                 "FillRect", "DeleteObject", "ReleaseDC"})
            expected.push_back(call);
        EXPECT_EQ(kivplat::JournalCalls(), expected);
        if (c.locks > 0) {
            EXPECT_EQ(Calls("Lock").front(), "Lock flags=0x810");
        }
        EXPECT_TRUE(ScreenShows(20 + 5, 30 + 5, {41, 44, 49}, 0));
        kivplat::ClearFaults();

        // Waited for once: the next paint, with no picture between, locks nothing.
        kivplat::JournalClear();
        presenter.ClearWindow();
        EXPECT_EQ(CountCalls("Lock"), 0);
    }
}

TEST_F(PresenterTest, ReleaseDetachesTheClipperAndGivesUpEveryObject)
{
    SetUpPresenter();
    presenter.Release();
    EXPECT_EQ(CountCalls("Release"), 4);
    EXPECT_EQ(presenter.Present(&planes), E_INVALIDARG);
}

} // namespace
