// SPDX-License-Identifier: MIT
#include "WindowPlace.h"

#include <cstdlib>

namespace kivplat {

CWindowPlaceQuestion AskWindowPlace(xcb_connection_t* connection, xcb_window_t root,
                                    xcb_window_t window, bool withGeometry) {
    CWindowPlaceQuestion question;
    question.translate = xcb_translate_coordinates_unchecked(connection, window, root, 0, 0);
    question.withGeometry = withGeometry;
    if (withGeometry)
        question.geometry = xcb_get_geometry_unchecked(connection, window);
    return question;
}

bool ReadWindowPlace(xcb_connection_t* connection, const CWindowPlaceQuestion& question,
                     CWindowPlace* place, bool* answered) {
    xcb_generic_error_t* error = nullptr;
    CReply<xcb_translate_coordinates_reply_t> translated(
        xcb_translate_coordinates_reply(connection, question.translate, &error));
    if (answered)
        *answered = translated || error;
    std::free(error);
    CReply<xcb_get_geometry_reply_t> geometry;
    if (question.withGeometry)
        geometry = TakeReply(connection, question.geometry, xcb_get_geometry_reply);
    if (!translated || !translated->same_screen || (question.withGeometry && !geometry))
        return false;
    place->rootX = translated->dst_x;
    place->rootY = translated->dst_y;
    if (geometry) {
        place->width = geometry->width;
        place->height = geometry->height;
        place->border = geometry->border_width;
        place->depth = geometry->depth;
    }
    return true;
}

} // namespace kivplat
