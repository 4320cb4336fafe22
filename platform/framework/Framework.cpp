// SPDX-License-Identifier: MIT
#include "Framework.h"

#if KIVFW_TEST_OBSERVER
#include "kivplat/TestObserver.h"
#endif

namespace {
// The stand-in keeps no state, so it can be constructed before anything else in the process
// and destroyed after everything else.
const AFX_MSGMAP_ENTRY noEntries[] = {{0, nullptr}};

void Report(const char* event)
{
#if KIVFW_TEST_OBSERVER
    if (KivTestObserve)
        KivTestObserve(event);
#else
    (void)event;
#endif
}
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
    Report(appName ? "CWinApp constructed name=set" : "CWinApp constructed name=null");
}

CWinApp::~CWinApp() { Report("CWinApp destroyed"); }

// A module application has no main window to create, so start-up has nothing to refuse.
BOOL CWinApp::InitInstance() { return TRUE; }

const AFX_MSGMAP* CWinApp::GetThisMessageMap()
{
    static const AFX_MSGMAP map = {&CWinThread::GetThisMessageMap, &noEntries[0]};
    return &map;
}

const AFX_MSGMAP* CWinApp::GetMessageMap() const { return GetThisMessageMap(); }
