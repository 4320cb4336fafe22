// SPDX-License-Identifier: MIT
#include "XvPort.h"

#include "CallJournal.h"
#include "ServerResource.h"

#include <cstring>
#include <string_view>

namespace kivplat {
namespace {

std::string_view AttributeName(const xcb_xv_attribute_info_t* attribute) {
    // The name's length includes its terminating zero.
    const char* name = xcb_xv_attribute_info_name(attribute);
    // The search for the zero stops at the stated size, so a name sent without one is not read
    // past its end.
    return std::string_view(name, strnlen(name, std::size_t(attribute->size)));
}

std::string_view EncodingName(const xcb_xv_encoding_info_t* encoding) {
    const char* name = xcb_xv_encoding_info_name(encoding);
    return std::string_view(name, strnlen(name, encoding->name_size));
}

} // namespace

// Tells whether the candidate's adaptor can show such an image in an ordinary window, and sets
// `*colorspace` to the attribute to set on the port, or 0 for none. The three questions are sent
// before a reply is awaited, so they cost about one round trip together, and all three replies are
// taken before one is checked, so that none stays behind in libxcb.
bool CVideoPort::Suits(CXcbDisplay& display, xcb_xv_port_t candidate, std::uint32_t fourcc,
                       int width, int height, xcb_atom_t* colorspace) const {
    xcb_connection_t* c = display.Connection();
    const auto formatsCookie = xcb_xv_list_image_formats(c, candidate);
    const auto encodingsCookie = xcb_xv_query_encodings(c, candidate);
    const auto attributesCookie = xcb_xv_query_port_attributes(c, candidate);
    auto formats = TakeReply(c, formatsCookie, xcb_xv_list_image_formats_reply);
    auto encodings = TakeReply(c, encodingsCookie, xcb_xv_query_encodings_reply);
    auto attributes = TakeReply(c, attributesCookie, xcb_xv_query_port_attributes_reply);
    if (!formats || !encodings || !attributes)
        return false;

    bool listed = false;
    const xcb_xv_image_format_info_t* format = xcb_xv_list_image_formats_format(formats.get());
    for (int i = 0, n = xcb_xv_list_image_formats_format_length(formats.get()); i < n; ++i)
        listed = listed || format[i].id == fourcc;
    if (!listed)
        return false;

    // An adaptor gives its largest image as the encoding named "XV_IMAGE".
    bool fits = false;
    // An adaptor without that encoding is turned down, as `fits` starts false. With a largest
    // image of 1920 x 1088, a 1920 x 1080 picture fits and one 1921 wide does not.
    for (auto it = xcb_xv_query_encodings_info_iterator(encodings.get()); it.rem;
         xcb_xv_encoding_info_next(&it)) {
        if (EncodingName(it.data) == "XV_IMAGE")
            fits = width <= it.data->width && height <= it.data->height;
    }
    if (!fits)
        return false;

    *colorspace = 0;
    for (auto it = xcb_xv_query_port_attributes_attributes_iterator(attributes.get()); it.rem;
         xcb_xv_attribute_info_next(&it)) {
        const std::string_view name = AttributeName(it.data);
        // An overlay shows the picture only where the window holds the key colour: not ours.
        if (name == "XV_COLORKEY")
            return false;
        // The attribute is used only if a client may set it and its range includes 0, the value
        // TryAdaptor sets.
        if (name == "XV_COLORSPACE" && (it.data->flags & XCB_XV_ATTRIBUTE_FLAG_SETTABLE) &&
            it.data->min <= 0 && it.data->max >= 0) {
            // The 1 asks for an atom that exists already, and 13 is the name's length without its
            // zero. If the question fails, the atom stays 0 and the port is used with its colour
            // space untouched.
            auto atom = TakeReply(c, xcb_intern_atom(c, 1, 13, "XV_COLORSPACE"),
                                  xcb_intern_atom_reply);
            *colorspace = atom ? atom->atom : 0;
        }
    }
    return true;
}

// Takes the first free port of an adaptor that suits, and records what Release and TakesVisual
// need later. When it returns false, no port is held.
bool CVideoPort::TryAdaptor(CXcbDisplay& display, const xcb_xv_adaptor_info_t& adaptor,
                            std::uint32_t fourcc, int width, int height) {
    // Both bits are needed: the adaptor must take pictures from clients, and take them as images.
    // One that has only one of the two is passed over.
    const std::uint8_t wanted = XCB_XV_TYPE_INPUT_MASK | XCB_XV_TYPE_IMAGE_MASK;
    if ((adaptor.type & wanted) != wanted || adaptor.num_ports == 0)
        return false;
    xcb_atom_t colorspace = 0;
    // Every port of an adaptor offers the same, so its first one answers for all.
    if (!Suits(display, adaptor.base_id, fourcc, width, height, &colorspace))
        return false;

    xcb_connection_t* c = display.Connection();
    // An adaptor's ports are numbered in a row from its base: base 80 with 4 ports means 80 to 83.
    for (xcb_xv_port_t candidate = adaptor.base_id;
         candidate < adaptor.base_id + adaptor.num_ports; ++candidate) {
        auto grab = TakeReply(c, xcb_xv_grab_port(c, candidate, XCB_CURRENT_TIME),
                              xcb_xv_grab_port_reply);
        if (!grab || grab->result != XCB_GRAB_STATUS_SUCCESS)
            continue; // another client's, or ours for another surface
        // A nonzero `port` is what marks this object as holding one. The generation is stored with
        // it so that Release can tell whether the connection it was grabbed on is still the
        // current one.
        port = candidate;
        generation = display.Generation();
        colorspaceAtom = colorspace;
        if (colorspace) {
            // What another client chose is put back when the port goes back.
            auto before = TakeReply(c, xcb_xv_get_port_attribute(c, port, colorspace),
                                    xcb_xv_get_port_attribute_reply);
            colorspaceBefore = before ? before->value : 0;
            xcb_xv_set_port_attribute(c, port, colorspace, 0); // 0 is BT.601
        }
        // Visuals beyond kMaxVisuals are left out. TakesVisual then answers false for them, and
        // CXvBlit::Takes turns down a window that uses one.
        visualCount = 0;
        for (auto it = xcb_xv_adaptor_info_formats_iterator(&adaptor);
             it.rem && visualCount < kMaxVisuals; xcb_xv_format_next(&it))
            visuals[visualCount++] = it.data->visual;
        return true;
    }
    return false;
}

// The port held before goes back first, even if the new grab then fails, so the object holds one
// port at most and none after a false return.
bool CVideoPort::Grab(CXcbDisplay& display, std::uint32_t fourcc, int width, int height) {
    Release(display);
    if (!VideoAllowed() || display.Broken())
        return false;
    CSigPipeGuard guard;
    xcb_connection_t* c = display.Connection();
    // This reply belongs to libxcb's cache and must not be freed, hence no CReply. The check has
    // to come before the first XVideo request, because libxcb shuts the connection down when a
    // request names an extension the server lacks.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xv_id);
    if (!extension || !extension->present)
        return false;
    auto adaptors = TakeReply(c, xcb_xv_query_adaptors(c, display.Root()),
                              xcb_xv_query_adaptors_reply);
    if (!adaptors)
        return false;
    // Adaptors are tried in the order the server lists them, and the first one to yield a port
    // ends the search.
    for (auto it = xcb_xv_query_adaptors_info_iterator(adaptors.get()); it.rem;
         xcb_xv_adaptor_info_next(&it)) {
        if (TryAdaptor(display, *it.data, fourcc, width, height)) {
            // Counted once for each port taken; Release takes it off again only when a port was
            // held, so the two stay balanced.
            NoteVideoPort(+1);
            return true;
        }
    }
    return false;
}

// Calling this with no port held does nothing, so it can be repeated. On a connection that is gone
// no request is sent, but the port is forgotten and counted off all the same.
void CVideoPort::Release(CXcbDisplay& display) {
    if (!port)
        return;
    if (OnLiveConnection(display, generation)) {
        CSigPipeGuard guard;
        // A former value of 0 is what the grab set anyway, so there is nothing to put back. The
        // attribute is restored before the ungrab, while the port is still ours.
        if (colorspaceAtom && colorspaceBefore != 0)
            xcb_xv_set_port_attribute(display.Connection(), port, colorspaceAtom,
                                      colorspaceBefore);
        xcb_connection_t* c = display.Connection();
        xcb_xv_ungrab_port(c, port, XCB_CURRENT_TIME);
        // Answered once the server has done it: another player asking from now on finds the
        // port free and as it was.
        const xcb_get_input_focus_cookie_t done = xcb_get_input_focus(c);
        // The reply also proves every earlier request on this connection done, blits' puts
        // included, so noting it can spare FinishPuts a round trip.
        if (TakeReply(c, done, xcb_get_input_focus_reply))
            display.NoteReply(done.sequence);
    }
    port = 0;
    visualCount = 0;
    NoteVideoPort(-1);
}

bool CVideoPort::TakesVisual(xcb_visualid_t visual) const {
    for (int i = 0; i < visualCount; ++i)
        if (visuals[i] == visual)
            return true;
    return false;
}

// Asks the server how it would lay out an image of this size. The size in the answer may differ
// from the one asked for, and Make compares the two. On a false return `*layout` is left as it
// was.
bool CVideoPort::Layout(CXcbDisplay& display, std::uint32_t fourcc, int width, int height,
                        CVideoLayout* layout) const {
    if (!HeldOn(display) || display.Broken())
        return false;
    CSigPipeGuard guard;
    xcb_connection_t* c = display.Connection();
    auto reply = TakeReply(c,
                           xcb_xv_query_image_attributes(c, port, fourcc, std::uint16_t(width),
                                                         std::uint16_t(height)),
                           xcb_xv_query_image_attributes_reply);
    // CVideoLayout is filled for three planes, so a larger count could not be held, and an image
    // of no bytes is no use to the caller.
    if (!reply || reply->num_planes < 1 || reply->num_planes > 3 || reply->data_size == 0)
        return false;
    const std::uint32_t* pitches = xcb_xv_query_image_attributes_pitches(reply.get());
    const std::uint32_t* offsets = xcb_xv_query_image_attributes_offsets(reply.get());
    layout->width = reply->width;
    layout->height = reply->height;
    layout->planes = int(reply->num_planes);
    layout->bytes = reply->data_size;
    // The reply carries one pitch and one offset per plane, so reading stops at `planes`; the
    // entries left over are set to 0 rather than keeping old values.
    for (int i = 0; i < 3; ++i) {
        layout->pitch[i] = i < layout->planes ? pitches[i] : 0;
        layout->offset[i] = i < layout->planes ? offsets[i] : 0;
    }
    return true;
}

} // namespace kivplat
