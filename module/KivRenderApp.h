// SPDX-License-Identifier: MIT
// The module's application object: the one static object the library keeps. It exists so the
// module is a well-formed framework module; no renderer reads or changes it.
#ifndef KIVRENDER_KIV_RENDER_APP_H
#define KIVRENDER_KIV_RENDER_APP_H

#include "Framework.h"

class CKivRenderApp : public CWinApp {
public:
    CKivRenderApp();
    ~CKivRenderApp() override;
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

#endif
