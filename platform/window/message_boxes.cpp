/*
 * Shows a modal box and waits for a button: lay_out sizes the box from the text lines and the
 * button count, paint draws it into an RGBA picture with the VGA font, and show() opens a fresh
 * connection, makes a fixed-size dialog window, converts the picture to the visual's pixel format
 * and runs its own event loop until an answer comes. Button 0 is the default (Enter, Y); the last
 * one is the cancel answer (Esc, the close button, no display).
 */
#include "platform/window/message_boxes.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/window/vga.h"
#include "platform/window/x_errors.h"

namespace win {

namespace {

constexpr int margin = 16;
constexpr int button_width = 80;
constexpr int button_height = 24;
constexpr int glyph_width = 8;
constexpr int glyph_height = 16;
// Palette indices: 7 is light grey, 0 black.
constexpr int background = 7;
constexpr int text_colour = 0;

// Splits at '\n' and drops '\r', so "a\r\nb" gives {"a", "b"}; empty text still gives one empty
// line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char ch : text) {
    if (ch == '\n') {
      lines.emplace_back();
    } else if (ch != '\r') {
      lines.back() += ch;
    }
  }
  return lines;
}

struct Layout {
  int width = 0, height = 0;
  std::vector<std::string> lines;
  std::vector<int> button_x;  // left edge of each button
  int button_y = 0;
};

Layout lay_out(const std::string& text, std::size_t button_count) {
  Layout l;
  l.lines = split_lines(text);
  std::size_t longest = 0;
  for (const auto& line : l.lines) longest = std::max(longest, line.size());
  // Two buttons take 2*80 + 1*16 = 176 pixels; a longest line of 30 characters then gives a width
  // of max(240, 176, 200) + 32 = 272, and the buttons start at (272 - 176) / 2 = 48 and 48 + 96 =
  // 144.
  const int buttons_width = static_cast<int>(button_count) * button_width + static_cast<int>(button_count - 1) * margin;
  l.width = std::max({static_cast<int>(longest) * glyph_width, buttons_width, 200}) + 2 * margin;
  // With three lines the buttons sit at 16 + 48 + 16 = 80 and the box is 80 + 24 + 16 = 120 high.
  l.button_y = margin + static_cast<int>(l.lines.size()) * glyph_height + margin;
  l.height = l.button_y + button_height + margin;
  int x = (l.width - buttons_width) / 2;
  for (std::size_t i = 0; i < button_count; ++i, x += button_width + margin) l.button_x.push_back(x);
  return l;
}

// Draws the box into an RGBA picture.
std::vector<std::uint32_t> paint(const Layout& l, const std::vector<std::string>& buttons) {
  std::vector<std::uint32_t> picture(static_cast<std::size_t>(l.width) * l.height, rgba_pixel(background));
  auto text_at = [&](int x, int y, const std::string& s, int fg, int bg) {
    for (std::size_t i = 0; i < s.size(); ++i)
      draw_glyph(picture.data(), l.width, x + static_cast<int>(i) * glyph_width, y, glyph_width,
                 static_cast<std::uint8_t>(s[i]), fg, bg);
  };
  for (std::size_t i = 0; i < l.lines.size(); ++i)
    text_at(margin, margin + static_cast<int>(i) * glyph_height, l.lines[i], text_colour, background);
  for (std::size_t b = 0; b < buttons.size(); ++b) {
    // The first button is the default one: white on blue; the others black
    // on white. A one-pixel black frame around each.
    const int fg = b == 0 ? 15 : 0, bg = b == 0 ? 1 : 15;
    const int x0 = l.button_x[b], y0 = l.button_y;
    for (int y = 0; y < button_height; ++y)
      for (int x = 0; x < button_width; ++x) {
        const bool frame = x == 0 || y == 0 || x == button_width - 1 || y == button_height - 1;
        picture[static_cast<std::size_t>(y0 + y) * l.width + x0 + x] = rgba_pixel(frame ? 0 : bg);
      }
    const int label_width = static_cast<int>(buttons[b].size()) * glyph_width;
    // Centred: "Yes" is 24 pixels wide, so it starts (80 - 24) / 2 = 28 pixels into the button and
    // (24 - 16) / 2 = 4 down.
    text_at(x0 + (button_width - label_width) / 2, y0 + (button_height - glyph_height) / 2, buttons[b], fg, bg);
  }
  return picture;
}

// The count of zero bits below the lowest set one, e.g. 16 for 0xFF0000; a zero mask gives 0.
int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

// Under the mutex because show() may run on another thread and copies both fields under it.
void XMessageBoxes::set_owner(const std::string& display_name, unsigned long window) {
  std::lock_guard lock(mutex_);
  display_name_ = display_name;
  owner_ = window;
}

bool XMessageBoxes::ask_yes_no(const std::string& caption, const std::string& text) {
  return show(caption, text, {"Yes", "No"}) == 0;
}

void XMessageBoxes::alert(const std::string& caption, const std::string& text) { show(caption, text, {"OK"}); }

int XMessageBoxes::show(const std::string& caption, const std::string& text, const std::vector<std::string>& buttons) {
  // 1 ("No") for Yes/No, 0 for a lone "OK".
  const int cancel = static_cast<int>(buttons.size()) - 1;
  std::string name;
  Window owner = None;
  {
    std::lock_guard lock(mutex_);
    name = display_name_;
    owner = owner_;
  }
  // With the display gone, no answer can come: the last button's.
  if (display_lost()) return cancel;
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) {
    // Without a connection the box becomes one line on standard error, newlines turned into
    // spaces.
    std::string flat = text;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), flat.c_str());
    return cancel;
  }

  const Layout layout = lay_out(text, buttons.size());
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  const Window root = RootWindow(display, screen);
  // Centred on the screen, and at 0 rather than a negative position when the box is larger than
  // it.
  const int x = std::max(0, (DisplayWidth(display, screen) - layout.width) / 2);
  const int y = std::max(0, (DisplayHeight(display, screen) - layout.height) / 2);
  const Window window = XCreateSimpleWindow(display, root, x, y, static_cast<unsigned>(layout.width),
                                            static_cast<unsigned>(layout.height), 1, BlackPixel(display, screen),
                                            WhitePixel(display, screen));
  XStoreName(display, window, caption.c_str());
  XSizeHints* hints = XAllocSizeHints();
  // Equal minimum and maximum sizes ask the window manager for a box that cannot be resized.
  hints->flags = PPosition | PMinSize | PMaxSize;
  hints->x = x;
  hints->y = y;
  hints->min_width = hints->max_width = layout.width;
  hints->min_height = hints->max_height = layout.height;
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
  // With this protocol the close button reaches the loop below as a ClientMessage, where it counts
  // as cancel.
  Atom wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &wm_delete, 1);
  const Atom window_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(display, window, window_type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dialog), 1);
  // Kept above the game window, and above everything else too.
  if (owner != None) XSetTransientForHint(display, window, owner);
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom states[2] = {XInternAtom(display, "_NET_WM_STATE_ABOVE", False),
                          XInternAtom(display, "_NET_WM_STATE_MODAL", False)};
  XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states), owner != None ? 2 : 1);
  XSelectInput(display, window, ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);

  // The picture in the visual's pixel format.
  const std::vector<std::uint32_t> rgba = paint(layout, buttons);
  // Each byte of the RGBA picture is moved to where its channel's mask starts: a red mask of
  // 0xFF0000 puts the low byte at bit 16.
  const int rs = mask_shift(visual->red_mask), gs = mask_shift(visual->green_mask), bs = mask_shift(visual->blue_mask);
  auto* pixels = static_cast<std::uint32_t*>(std::malloc(rgba.size() * sizeof(std::uint32_t)));
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    const std::uint32_t p = rgba[i];
    pixels[i] = (p & 0xFF) << rs | ((p >> 8) & 0xFF) << gs | ((p >> 16) & 0xFF) << bs;
  }
  XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, reinterpret_cast<char*>(pixels),
                               static_cast<unsigned>(layout.width), static_cast<unsigned>(layout.height), 32, 0);
  GC gc = XCreateGC(display, window, 0, nullptr);
  XMapRaised(display, window);

  // Index of the button under (px, py), or -1 for none.
  auto button_at = [&](int px, int py) {
    for (std::size_t b = 0; b < buttons.size(); ++b)
      if (px >= layout.button_x[b] && px < layout.button_x[b] + button_width && py >= layout.button_y &&
          py < layout.button_y + button_height)
        return static_cast<int>(b);
    return -1;
  };

  int answer = -1;
  int pressed = -1;
  // XNextEvent blocks, so the calling thread waits here until one of the cases below sets an
  // answer.
  while (answer < 0) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case MapNotify:
        // Focus once mapped, so key presses come to the box.
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        break;
      case Expose:
        // Only the last event of a series redraws, and then the whole picture at once.
        if (event.xexpose.count == 0)
          XPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(layout.width),
                    static_cast<unsigned>(layout.height));
        break;
      case KeyPress: {
        char typed[8];
        KeySym keysym = NoSymbol;
        XLookupString(&event.xkey, typed, sizeof typed, &keysym, nullptr);
        // Later tests win: Enter picks button 0, Escape the last, Y and N count only with two
        // buttons, Space only with one.
        if (keysym == XK_Return || keysym == XK_KP_Enter) answer = 0;
        if (keysym == XK_Escape) answer = cancel;
        if (buttons.size() == 2 && (keysym == XK_y || keysym == XK_Y)) answer = 0;
        if (buttons.size() == 2 && (keysym == XK_n || keysym == XK_N)) answer = 1;
        if (buttons.size() == 1 && keysym == XK_space) answer = 0;
        break;
      }
      case ButtonPress:
        // A click counts only if pressed and released over the same button; each release clears
        // the press.
        if (event.xbutton.button == Button1) pressed = button_at(event.xbutton.x, event.xbutton.y);
        break;
      case ButtonRelease:
        if (event.xbutton.button == Button1 && pressed >= 0 && button_at(event.xbutton.x, event.xbutton.y) == pressed)
          answer = pressed;
        pressed = -1;
        break;
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == wm_delete) answer = cancel;
        break;
      default:
        break;
    }
  }
  XFreeGC(display, gc);
  XDestroyImage(image);  // frees the pixels too
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return answer;
}

}  // namespace win
