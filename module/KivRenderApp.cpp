// SPDX-License-Identifier: MIT
#include "KivRenderApp.h"

BEGIN_MESSAGE_MAP(CKivRenderApp, CWinApp)
END_MESSAGE_MAP()

CKivRenderApp::CKivRenderApp() : CWinApp(nullptr) {}

CKivRenderApp::~CKivRenderApp() = default;

// Nothing in the module depends on start-up having run, so its result does not matter.
BOOL CKivRenderApp::InitInstance()
{
    CWinApp::InitInstance();
    return TRUE;
}

// Constructed when the module is loaded and destroyed when it is unloaded.
static CKivRenderApp theApp;
