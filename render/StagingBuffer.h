// SPDX-License-Identifier: MIT
// The staging buffer of a CRender: a boost::asio::streambuf that lives in the object's `staging`
// room, which the public header sizes and aligns without naming the type. CRender's constructor
// builds it there and its destructor ends it; in between, Of gives it to the library (and to the
// tests, which read its capacity).
#ifndef KIVRENDER_RENDER_STAGING_BUFFER_H
#define KIVRENDER_RENDER_STAGING_BUFFER_H

#include "Render.h"

#include <boost/asio/streambuf.hpp>

#include <new>

class CStagingBuffer {
public:
    static boost::asio::streambuf& Of(CRender& render)
    {
        return *std::launder(reinterpret_cast<boost::asio::streambuf*>(render.staging));
    }
    static const boost::asio::streambuf& Of(const CRender& render)
    {
        return *std::launder(reinterpret_cast<const boost::asio::streambuf*>(render.staging));
    }

private:
    // The room the header gives every host is this build's type, byte for byte: a host's object
    // and the library's agree on where every later member lies.
    static_assert(sizeof(CRender::staging) == sizeof(boost::asio::streambuf),
                  "the public header's staging room is the size of boost::asio::streambuf here");
    static_assert(CRender::stagingAlignment == alignof(boost::asio::streambuf),
                  "the public header's staging room has the alignment of boost::asio::streambuf");
};

#endif
