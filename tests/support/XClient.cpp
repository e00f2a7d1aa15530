#include "XClient.h"

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <xcb/xcb.h>

XClient::XClient(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to X display " + display);
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // Answers to pings come to the root window (for structure events, among others).
    uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    protocols_ = atom("WM_PROTOCOLS");
    pingAtom_ = atom("_NET_WM_PING");
}

XClient::~XClient() {
    uncover();
    xcb_disconnect(connection_);
}

uint32_t XClient::atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    uint32_t value = reply ? reply->atom : 0;
    std::free(reply);
    return value;
}

uint32_t XClient::pixel(int x, int y) {
    auto* reply = xcb_get_image_reply(connection_,
                                      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                                                    static_cast<int16_t>(x),
                                                    static_cast<int16_t>(y), 1, 1, ~0u),
                                      nullptr);
    uint32_t value = 0;
    if (reply && xcb_get_image_data_length(reply) >= 4) {
        std::memcpy(&value, xcb_get_image_data(reply), 4); // 24-bit depth: BGRX, little-endian
    }
    std::free(reply);
    return value & 0xFFFFFF;
}

void XClient::cover(int x, int y, int width, int height, uint32_t colour) {
    uncover();
    cover_ = xcb_generate_id(connection_);
    // Override-redirect: placed and mapped at once, whatever manages the other windows.
    uint32_t values[] = {colour, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, cover_, root_, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, cover_);
    xcb_flush(connection_);
}

void XClient::uncover() {
    if (cover_ != 0) {
        xcb_destroy_window(connection_, cover_);
        xcb_flush(connection_);
        cover_ = 0;
    }
}

std::optional<std::chrono::microseconds> XClient::ping(uint32_t window,
                                                       std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    uint32_t stamp = ++serial_;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols_;
    message.data.data32[0] = pingAtom_;
    message.data.data32[1] = stamp; // stands for the time stamp; the answer carries it back
    message.data.data32[2] = window;
    auto start = Clock::now();
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
    auto end = start + limit;
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            bool answer = false;
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                auto* reply = reinterpret_cast<xcb_client_message_event_t*>(event);
                answer = reply->window == root_ && reply->data.data32[0] == pingAtom_ &&
                         reply->data.data32[1] == stamp;
            }
            std::free(event);
            if (answer) {
                return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd entry{xcb_get_file_descriptor(connection_), POLLIN, 0};
        poll(&entry, 1, static_cast<int>(left.count()) + 1);
    }
}
