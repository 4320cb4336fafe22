// SPDX-License-Identifier: MIT
// Where the test builds of the X11 layer and of the framework stand-in also report what
// happens in them: for a test program that loads a test build of the module, whose journal
// lives inside the module and is gone once the module is unloaded.
//
// A program that wants the reports defines KivTestObserve and exports it (links with
// -rdynamic); everywhere else the weak reference stays null and nothing is reported. Events:
// each journal line of the layer, and "CWinApp constructed name=null" (or "name=set") and
// "CWinApp destroyed" of the framework. Called with the layer's test-control lock held: the
// observer must not call back into the layer.
#ifndef KIVPLAT_TEST_OBSERVER_H
#define KIVPLAT_TEST_OBSERVER_H

extern "C" void KivTestObserve(const char* event) __attribute__((weak));

#endif
