// SPDX-License-Identifier: MIT
// What the process writes to stdout and stderr while a COutputCapture lives: the file
// descriptors themselves are redirected, so writes of C, C++ and of every library count.
// For checking that the library prints nothing. Not thread-safe; one capture at a time.
#ifndef KIVTEST_OUTPUT_CAPTURE_H
#define KIVTEST_OUTPUT_CAPTURE_H

#include <string>

namespace kivtest {

class COutputCapture {
public:
    COutputCapture();
    ~COutputCapture();
    COutputCapture(const COutputCapture&) = delete;
    COutputCapture& operator=(const COutputCapture&) = delete;

    // Puts stdout and stderr back and returns what was written to them meanwhile. A capture
    // that could not be set up returns "(output could not be captured)".
    std::string Stop();

private:
    int file = -1;
    int savedOut = -1;
    int savedError = -1;
};

} // namespace kivtest

#endif
