// SPDX-License-Identifier: MIT
#include "VideoPorts.h"

#include <xcb/xcb.h>
#include <xcb/xv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kivtest {
namespace {

constexpr std::uint32_t kYV12 = 0x32315659;
constexpr std::uint32_t kYUY2 = 0x32595559;

template <typename R>
using Reply = std::unique_ptr<R, decltype(&std::free)>;

bool Keyed(xcb_connection_t* c, xcb_xv_port_t port) {
    Reply<xcb_xv_query_port_attributes_reply_t> attributes(
        xcb_xv_query_port_attributes_reply(c, xcb_xv_query_port_attributes(c, port), nullptr),
        &std::free);
    if (!attributes)
        return true;
    for (auto a = xcb_xv_query_port_attributes_attributes_iterator(attributes.get()); a.rem;
         xcb_xv_attribute_info_next(&a))
        if (std::strncmp(xcb_xv_attribute_info_name(a.data), "XV_COLORKEY", a.data->size) == 0)
            return true;
    return false;
}

} // namespace

CAdaptorFacts AskVideoAdaptors(const char* display) {
    CAdaptorFacts facts;
    xcb_connection_t* c = xcb_connect(display, nullptr);
    const xcb_query_extension_reply_t* xv =
        xcb_connection_has_error(c) ? nullptr : xcb_get_extension_data(c, &xcb_xv_id);
    if (!xv || !xv->present) {
        xcb_disconnect(c);
        return facts;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    Reply<xcb_xv_query_adaptors_reply_t> adaptors(
        xcb_xv_query_adaptors_reply(c, xcb_xv_query_adaptors(c, root), nullptr), &std::free);
    for (auto it = xcb_xv_query_adaptors_info_iterator(adaptors.get()); adaptors && it.rem;
         xcb_xv_adaptor_info_next(&it)) {
        const std::uint8_t wanted = XCB_XV_TYPE_INPUT_MASK | XCB_XV_TYPE_IMAGE_MASK;
        const xcb_xv_port_t base = it.data->base_id;
        if ((it.data->type & wanted) != wanted || Keyed(c, base))
            continue;
        Reply<xcb_xv_list_image_formats_reply_t> formats(
            xcb_xv_list_image_formats_reply(c, xcb_xv_list_image_formats(c, base), nullptr),
            &std::free);
        const xcb_xv_image_format_info_t* f =
            formats ? xcb_xv_list_image_formats_format(formats.get()) : nullptr;
        for (int i = 0; f && i < xcb_xv_list_image_formats_format_length(formats.get()); ++i) {
            facts.yv12 = facts.yv12 || f[i].id == kYV12;
            facts.yuy2 = facts.yuy2 || f[i].id == kYUY2;
        }
        Reply<xcb_xv_query_encodings_reply_t> encodings(
            xcb_xv_query_encodings_reply(c, xcb_xv_query_encodings(c, base), nullptr), &std::free);
        for (auto e = xcb_xv_query_encodings_info_iterator(encodings.get()); encodings && e.rem;
             xcb_xv_encoding_info_next(&e)) {
            facts.maxWidth = std::max<int>(facts.maxWidth, e.data->width);
            facts.maxHeight = std::max<int>(facts.maxHeight, e.data->height);
        }
        for (auto v = xcb_xv_adaptor_info_formats_iterator(it.data); v.rem;
             xcb_xv_format_next(&v))
            facts.visuals.push_back(v.data->visual);
        facts.ports += it.data->num_ports;
        for (int p = 0; p < it.data->num_ports; ++p)
            facts.portIds.push_back(base + p);
    }
    xcb_disconnect(c);
    return facts;
}

CVideoPortHolder::CVideoPortHolder(const char* display)
    : connection(xcb_connect(display, nullptr)) {}

CVideoPortHolder::~CVideoPortHolder() {
    ReleaseAll();
    xcb_disconnect(connection);
}

int CVideoPortHolder::GrabAll(const std::vector<std::uint32_t>& ports) {
    if (xcb_connection_has_error(connection))
        return 0;
    for (std::uint32_t port : ports) {
        Reply<xcb_xv_grab_port_reply_t> grab(
            xcb_xv_grab_port_reply(connection, xcb_xv_grab_port(connection, port, XCB_CURRENT_TIME),
                                   nullptr),
            &std::free);
        if (grab && grab->result == 0)
            held.push_back(port);
    }
    return int(held.size());
}

void CVideoPortHolder::ReleaseAll() {
    if (held.empty() || xcb_connection_has_error(connection))
        return;
    for (std::uint32_t port : held)
        xcb_xv_ungrab_port(connection, port, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    held.clear();
}

CVideoPortCount CountFreeVideoPorts(const char* display) {
    const CAdaptorFacts facts = AskVideoAdaptors(display);
    CVideoPortHolder holder(display);
    CVideoPortCount count;
    count.total = facts.ports;
    count.free = holder.GrabAll(facts.portIds);
    return count;
}

} // namespace kivtest
