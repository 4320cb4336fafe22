// SPDX-License-Identifier: MIT
#include "OutputCapture.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace kivtest {

COutputCapture::COutputCapture() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    char name[] = "/tmp/kivtest-output-XXXXXX";
    file = mkstemp(name);
    if (file < 0)
        return;
    unlink(name);
    savedOut = dup(STDOUT_FILENO);
    savedError = dup(STDERR_FILENO);
    if (savedOut < 0 || savedError < 0 || dup2(file, STDOUT_FILENO) < 0 ||
        dup2(file, STDERR_FILENO) < 0) {
        Stop();
        close(file);
        file = -1;
    }
}

COutputCapture::~COutputCapture() {
    Stop();
    if (file >= 0)
        close(file);
}

std::string COutputCapture::Stop() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    if (savedOut >= 0) {
        dup2(savedOut, STDOUT_FILENO);
        close(savedOut);
        savedOut = -1;
    }
    if (savedError >= 0) {
        dup2(savedError, STDERR_FILENO);
        close(savedError);
        savedError = -1;
    }
    if (file < 0)
        return "(output could not be captured)";
    std::string text;
    char buffer[4096];
    ssize_t got;
    off_t at = 0;
    while ((got = pread(file, buffer, sizeof buffer, at)) > 0) {
        text.append(buffer, std::size_t(got));
        at += got;
    }
    return text;
}

} // namespace kivtest
