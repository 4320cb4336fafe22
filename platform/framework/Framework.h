// SPDX-License-Identifier: MIT
// A minimal stand-in for the application framework's class chain under a module's application
// object: CObject <- CCmdTarget <- CWinThread <- CWinApp. Enough for an application object to
// exist and route nothing; no message loop, no windows, no threads.
//
// Linked into the library, invisible to hosts. Its test build (KIVFW_TEST_OBSERVER, Linux only)
// also reports each construction and destruction of a CWinApp to a test program's observer
// (kivplat/TestObserver.h), so that loading and unloading a test build of the module can be
// watched from outside it.
#ifndef KIVPLAT_FRAMEWORK_H
#define KIVPLAT_FRAMEWORK_H

#if defined(_WIN32)
#include <windows.h>
#else
#include "kivplat/Win32.h"
#endif
#define KIVFW_API

struct AFX_MSGMAP_ENTRY {
    unsigned int message;
    void (*handler)();
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

class KIVFW_API CObject {
public:
    virtual ~CObject();

protected:
    CObject() = default;
};

class KIVFW_API CCmdTarget : public CObject {
public:
    CCmdTarget() = default;
    ~CCmdTarget() override;

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

class KIVFW_API CWinThread : public CCmdTarget {
public:
    CWinThread() = default;
    ~CWinThread() override;
    virtual BOOL InitInstance();

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    const AFX_MSGMAP* GetMessageMap() const override;
};

class KIVFW_API CWinApp : public CWinThread {
public:
    explicit CWinApp(const wchar_t* appName = nullptr);
    ~CWinApp() override;
    BOOL InitInstance() override;

    const wchar_t* m_pszAppName;

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    const AFX_MSGMAP* GetMessageMap() const override;
};

// A class with a message map declares it with DECLARE_MESSAGE_MAP() and defines it with
// BEGIN_MESSAGE_MAP(theClass, baseClass) ... END_MESSAGE_MAP().
#define DECLARE_MESSAGE_MAP()                              \
protected:                                                 \
    static const AFX_MSGMAP* GetThisMessageMap();          \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                   \
    {                                                                                 \
        typedef baseClass TheBaseClass;                                               \
        static const AFX_MSGMAP_ENTRY entries[] = {

#define END_MESSAGE_MAP()                                                 \
    {0, nullptr}                                                          \
    }                                                                     \
    ;                                                                     \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, \
                                          &entries[0]};                   \
    return &messageMap;                                                   \
    }

#endif
