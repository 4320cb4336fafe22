#include "Framework.h"

#include <atomic>

namespace {
// Counters only: the stand-in keeps no other state, so it can be constructed before anything
// else in the process and destroyed after everything else.
std::atomic<int> constructedCount{0};
std::atomic<int> destroyedCount{0};
std::atomic<bool> namesAllNull{true};

const AFX_MSGMAP_ENTRY noEntries[] = {{0, nullptr}};
} // namespace

CObject::~CObject() = default;

CCmdTarget::~CCmdTarget() = default;

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    static const AFX_MSGMAP map = {nullptr, &noEntries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

CWinThread::~CWinThread() = default;

BOOL CWinThread::InitInstance() { return FALSE; }

const AFX_MSGMAP* CWinThread::GetThisMessageMap()
{
    static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, &noEntries[0]};
    return &map;
}

const AFX_MSGMAP* CWinThread::GetMessageMap() const { return GetThisMessageMap(); }

CWinApp::CWinApp(const wchar_t* appName) : m_pszAppName(appName)
{
    ++constructedCount;
    if (appName != nullptr)
        namesAllNull = false;
}

CWinApp::~CWinApp() { ++destroyedCount; }

// A module application has no main window to create, so start-up has nothing to refuse.
BOOL CWinApp::InitInstance() { return TRUE; }

const AFX_MSGMAP* CWinApp::GetThisMessageMap()
{
    static const AFX_MSGMAP map = {&CWinThread::GetThisMessageMap, &noEntries[0]};
    return &map;
}

const AFX_MSGMAP* CWinApp::GetMessageMap() const { return GetThisMessageMap(); }

namespace kivfw {
AppObjectCounts AppObjectEvents()
{
    return AppObjectCounts{constructedCount.load(), destroyedCount.load(), namesAllNull.load()};
}
} // namespace kivfw
