#!/usr/bin/env python3
"""Writes the control panel's resources: the skin document, the two string-table documents, the
images of both skins, the icon and the two cursors.

Deterministic: the same script writes the same bytes, so the committed files can be checked with
`make_resources.py --check`. Only the standard library is used (PNGs through zlib and struct).
"""

import math
import os
import struct
import sys
import zlib
from xml.sax.saxutils import escape, quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))

APPLICATION = "PexloQ6"
FONT = "DejaVu Sans"

# Deployment settings: the support page and the name its link shows.
SUPPORT_URL = "https://www.example.com/support"
SUPPORT_SITE = "www.example.com"

# ---------------------------------------------------------------------------------------------
# Palette (ARGB). One dark theme: slate surfaces, one blue accent, light text.

WINDOW = 0xFF1E2229
SURFACE = 0xFF272C35
SURFACE_EDGE = 0xFF3A414D
FIELD = 0xFF323843
FIELD_HOVER = 0xFF465064
HOVER_EDGE = 0xFF6A7587
FIELD_PRESSED = 0xFF2A3039
ACCENT = 0xFF3D8BD9
ACCENT_HOVER = 0xFF5AA0E6
ACCENT_PRESSED = 0xFF2C6FB3
FOCUS = 0xFF7DB9F2
TEXT = 0xFFE6E9EE
TEXT_DIM = 0xFF9AA3B0
TEXT_DISABLED = 0xFF646C78
TEXT_ON_ACCENT = 0xFFFFFFFF
LINK = 0xFF7DB9F2
LINK_HOVER = 0xFFA9D2FA
WARNING = 0xFFE8B13A
GOOD = 0xFF4CC38A
TRACK = 0xFF1A1E24
LIST = 0xFF2B313B
SELECTION = 0xFF2F5F91


def argb_text(value):
    return "0x%08X" % value


def rgba(value):
    return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF, (value >> 24) & 0xFF)


def mix(a, b, t):
    ca, cb = rgba(a), rgba(b)
    r, g, bl, al = (round(x + (y - x) * t) for x, y in zip(ca, cb))
    return (al << 24) | (r << 16) | (g << 8) | bl


# ---------------------------------------------------------------------------------------------
# PNG writing

def png_bytes(width, height, pixel):
    """pixel(x, y) -> (r, g, b, a); an 8-bit RGBA PNG without filtering."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def coverage_disc(cx, cy, radius, x, y):
    """Anti-aliased coverage of a disc at pixel (x, y), 4 x 4 samples."""
    inside = 0
    for sy in range(4):
        for sx in range(4):
            px = x + (sx + 0.5) / 4
            py = y + (sy + 0.5) / 4
            if (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius:
                inside += 1
    return inside / 16


def over(colour, alpha):
    r, g, b, a = rgba(colour)
    return (r, g, b, round(a * alpha))


def vertical_gradient(width, height, top, bottom):
    def pixel(_x, y):
        return rgba(mix(top, bottom, y / max(1, height - 1)))
    return png_bytes(width, height, pixel)


def polygon_coverage(points, x, y):
    """Coverage of a convex polygon at pixel (x, y), 4 x 4 samples."""
    inside = 0
    for sy in range(4):
        for sx in range(4):
            px = x + (sx + 0.5) / 4
            py = y + (sy + 0.5) / 4
            sign = 0
            ok = True
            for i in range(len(points)):
                ax, ay = points[i]
                bx, by = points[(i + 1) % len(points)]
                cross = (bx - ax) * (py - ay) - (by - ay) * (px - ax)
                if cross != 0:
                    s = 1 if cross > 0 else -1
                    if sign == 0:
                        sign = s
                    elif s != sign:
                        ok = False
                        break
            if ok:
                inside += 1
    return inside / 16


def glyph_image(size, colour, shape, arm=0.28, bar=0.12):
    """Arrows, plus and minus: small centred marks on a transparent ground; arm and bar are the
    half length and half thickness of a stroke as fractions of the size."""
    c = size / 2
    arm = size * arm
    bar = max(1.0, size * bar)

    def pixel(x, y):
        if shape == "plus":
            cov = 1.0 if (abs(x + 0.5 - c) <= bar and abs(y + 0.5 - c) <= arm) or \
                         (abs(y + 0.5 - c) <= bar and abs(x + 0.5 - c) <= arm) else 0.0
        elif shape == "minus":
            cov = 1.0 if abs(y + 0.5 - c) <= bar and abs(x + 0.5 - c) <= arm else 0.0
        else:
            tip = {"up": (c, c - arm), "down": (c, c + arm), "left": (c - arm, c), "right": (c + arm, c)}[shape]
            if shape in ("up", "down"):
                base_y = c + arm * 0.6 if shape == "up" else c - arm * 0.6
                pts = [tip, (c + arm, base_y), (c - arm, base_y)]
            else:
                base_x = c + arm * 0.6 if shape == "left" else c - arm * 0.6
                pts = [tip, (base_x, c - arm), (base_x, c + arm)]
            cov = polygon_coverage(pts, x, y)
        return over(colour, cov)
    return png_bytes(size, size, pixel)


def disc_image(size, fill, rim):
    c = size / 2
    r = size / 2 - 0.5

    def pixel(x, y):
        outer = coverage_disc(c, c, r, x, y)
        inner = coverage_disc(c, c, r - max(1.0, size / 10), x, y)
        colour = mix(rim, fill, inner)
        return over(colour, outer)
    return png_bytes(size, size, pixel)


def warning_image(size):
    pts = [(size / 2, 0.5), (size - 0.5, size - 1.0), (0.5, size - 1.0)]
    bar = max(1.0, size / 10)

    def pixel(x, y):
        cov = polygon_coverage(pts, x, y)
        mark = abs(x + 0.5 - size / 2) <= bar and (size * 0.35 <= y + 0.5 <= size * 0.62 or
                                                   size * 0.72 <= y + 0.5 <= size * 0.82)
        colour = WINDOW if mark else WARNING
        return over(colour, cov)
    return png_bytes(size, size, pixel)


def texture_image(size):
    """A faint diagonal weave that tiles seamlessly."""
    def pixel(x, y):
        t = 0.5 + 0.5 * math.sin(2 * math.pi * (x + y) / size)
        return rgba(mix(WINDOW, 0xFF232830, t * 0.6))
    return png_bytes(size, size, pixel)


def product_image(width, height, s):
    """The interface seen from the front: a body, a display, two knobs and six jacks."""
    body_top, body_bottom = height * 0.22, height * 0.86

    def pixel(x, y):
        px, py = x + 0.5, y + 0.5
        colour, alpha = None, 0.0
        if body_top <= py <= body_bottom and 1 <= px <= width - 1:
            colour, alpha = mix(0xFF59616E, 0xFF3B414B, (py - body_top) / (body_bottom - body_top)), 1.0
            if height * 0.32 <= py <= height * 0.48 and width * 0.08 <= px <= width * 0.42:
                colour = 0xFF6FB6F0
            for kx in (0.58, 0.8):
                k = coverage_disc(width * kx, height * 0.42, 4.2 * s, x, y)
                if k > 0:
                    colour = mix(colour, 0xFFD7DCE3, k)
            for j in range(6):
                k = coverage_disc(width * (0.12 + j * 0.152), height * 0.7, 2.2 * s, x, y)
                if k > 0:
                    colour = mix(colour, 0xFF111418, k)
        if colour is None:
            return (0, 0, 0, 0)
        return over(colour, alpha)
    return png_bytes(width, height, pixel)


def header_image(width, height):
    return vertical_gradient(width, height, 0xFF2F3643, 0xFF222731)


# ---------------------------------------------------------------------------------------------
# Icon and cursors: one 32 x 32 PNG image each, in the icon and cursor file formats.

def icon_file(png, kind, hotspot=(0, 0)):
    entry = struct.pack("<BBBBHHII", 32, 32, 0, 0,
                        1 if kind == 1 else hotspot[0], 32 if kind == 1 else hotspot[1], len(png), 22)
    return struct.pack("<HHH", 0, kind, 1) + entry + png


def cursor_image(copy):
    def pixel(x, y):
        arrow = polygon_coverage([(1, 1), (1, 20), (6, 15), (13, 15)], x, y)
        colour, alpha = 0xFFFFFFFF, arrow
        if copy and 18 <= x < 30 and 18 <= y < 30:
            plus = (abs(x - 23.5) <= 1.5 and 19 <= y < 29) or (abs(y - 23.5) <= 1.5 and 19 <= x < 29)
            colour, alpha = (0xFF000000, 1.0) if plus else (0xFFFFFFFF, 1.0)
        elif not copy and 18 <= x < 30 and 18 <= y < 30 and (x in (18, 29) or y in (18, 29)):
            colour, alpha = 0xFF000000, 1.0
        return over(colour, alpha)
    return png_bytes(32, 32, pixel)


# ---------------------------------------------------------------------------------------------
# String tables

FRAMEWORK_STRINGS = [
    ("UNDO_IN_PROGRESS", "Undo in progress..."),
    ("REDO_IN_PROGRESS", "Redo in progress..."),
    ("EXCEPTION_ID", "The application has encountered Error ID %d.  Please contact Orvane Technical Support."),
    ("EDIT_CUT", "Cut"),
    ("EDIT_COPY", "Copy"),
    ("EDIT_PASTE", "Paste"),
    ("EDIT_DELETE", "Delete"),
    ("STARTUP_ERROR", "The application encountered problems during startup and will now close."),
    ("STARTUP_ERROR_CAPTION", "Error"),
    ("ERRORPNG_OPEN", "[read_png_file] File %s could not be opened for reading"),
    ("ERRORPNG_NOT_PNG", "[read_png_file] File %s is not recognized as a PNG file"),
    ("ERRORPNG_READ_STRUCT", "[read_png_file] png_create_read_struct failed"),
    ("ERRORPNG_INFO_STRUCT_READ", "[read_png_file] png_create_info_struct failed"),
    ("ERRORPNG_INIT_IO", "[read_png_file] Error during init_io"),
    ("ERRORPNG_READ_IMAGE", "[read_png_file] Error during read_image"),
    ("ERRORPNG_OPEN_FOR_WRITING", "[write_png_file] File %s could not be opened for writing"),
    ("ERRORPNG_WRITE_STRUCT", "[write_png_file] png_create_write_struct failed"),
    ("ERRORPNG_INFO_STRUCT_WRITE", "[write_png_file] png_create_info_struct failed"),
    ("ERRORPNG_WRITE_HEADER", "[write_png_file] Error during writing header"),
    ("ERRORPNG_WRITE_BYTES", "[write_png_file] Error during writing bytes"),
    ("ERRORPNG_END_OF_WRITE", "[write_png_file] Error during end of write"),
    ("GL_ERROR_CAPTION", "OpenGL Error"),
    ("GL_ERROR_MESSAGE_GET_PROC_ADDRESS",
     "wglGetProcAddress(\\\"wglGetExtensionsStringARB\\\") failed with error %d: %s."),
    ("GL_ERROR_MESSAGE_MAKE_CONTEXT_CURRENT", "wglMakeCurrent failed with error %d: %s."),
    ("GL_ERROR_MESSAGE_SET_PIXEL_FORMAT", "SetPixelFormat failed."),
    ("GL_ERROR_MESSAGE_CREATE_CONTEXT", "wglCreateContext failed."),
    ("GL_ERROR_MESSAGE_CHOOSE_PIXEL_FORMAT", "ChoosePixelFormat failed."),
    ("GL_ERROR_UPDATE_DRIVER", "Updating your video card driver, with the latest driver from the manufacturer of "
                               "your video card, may solve this issue."),
    ("HOURS_SINGULAR", "Hour"),
    ("HOURS_PLURAL", "Hours"),
    ("MINUTES_SINGULAR", "Minute"),
    ("MINUTES_PLURAL", "Minutes"),
    ("SECONDS_SINGULAR", "Second"),
    ("SECONDS_PLURAL", "Seconds"),
    ("REMAINING", "Remaining"),
]

APPLICATION_STRINGS = [
    ("ATTACHED_STATE_ATTACHED", "Hardware Connected"),
    ("ATTACHED_STATE_NOT_ATTACHED", "Hardware Not Connected"),
    ("CLOCK_SOURCE_INTERNAL", "Internal"),
    ("CLOCK_SOURCE_SPDIF", "S/PDIF Coax"),
    ("CLOCK_SOURCE_SPDIF_OPTICAL", "S/PDIF Optical"),
    ("CLOCK_SOURCE_ADAT", "ADAT"),
    ("CLOCK_SOURCE_WORDCLOCK", "Word Clock"),
    ("CLOCK_SOURCE_AES", "AES"),
    ("STREAMING_STATUS_STREAMING", "Streaming"),
    ("STREAMING_STATUS_NOT_STREAMING", "Not Streaming"),
    ("HARDWARE_CONFIG_ERROR_TITLE", "Error"),
    ("HARDWARE_CONFIG_ERROR_MESSAGE", "This control panel must exit because the Driver Interface process was not "
                                      "found. If this error persists, you may need to reinstall the driver package."),
    ("URL_SUPPORT", SUPPORT_URL),
    ("SAMPLE_RATE_NOT_SUPPORTED_TITLE", "Orvane Pexlo Q6M Error"),
    ("SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1", "The Sample Rate"),
    ("SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2", "is not supported by this control panel, but the driver "
                                                    "reports that it is available.  Please download and install "
                                                    "the latest driver package for your device."),
    ("LABEL", "CLOCK_SOURCE_WORDCLOCK"),
    ("SAMPLE_RATE_LABEL_NOT_STREAMING", "ASIO Sample Rate"),
    ("SAMPLE_RATE_LABEL_STREAMING", "Streaming Sample Rate"),
]

CONTROL_LABELS = [
    (APPLICATION + "|mainControl", "Orvane Pexlo Q6M"),
    ("ControlPanel.View.Device|labelProductName", " "),
    ("ControlPanel.Panel.DriverStandardProperties|labelClockSource", "Clock Source"),
    ("ControlPanel.View.Device|labelStreamingStatus", "Not Streaming"),
    ("ControlPanel.View.Device|buttonSupport", SUPPORT_SITE),
    ("ControlPanel.View.Device|labelAttachedState", "Hardware Not Connected"),
    ("ControlPanel.View.Device|labelVersion", "Version"),
    ("ControlPanel.View.Device|labelVersionNumber", "N/A"),
    ("ControlPanel.Panel.BufferSize|labelBufferSize", "Preferred Buffer Size"),
    ("ControlPanel.Panel.BufferSize|labelBufferSizePow2", "Preferred Buffer Size"),
    ("ControlPanel.Panel.BufferSize|labelValue", "4096"),
    ("ControlPanel.Panel.BufferSize|labelValueUnit", "samples"),
    ("ControlPanel.Panel.SampleRate|comboBoxSampleRate", " "),
    ("ControlPanel.Panel.SampleRate|labelSampleRate", "ASIO Sample Rate"),
    ("Framework.PopupMenu|templateItem", "Context Menu"),
]


def string_document(application, tables):
    lines = ['<?xml version="1.0" encoding="UTF-16"?>', "<Orvane_StringTable_Definitions>"]
    if application:
        lines.append("  <Application Name=%s/>" % quoteattr(application))
    for table_id, strings in tables:
        lines.append("  <StringTable ID=%s>" % quoteattr(table_id))
        for string_id, text in strings:
            lines.append("    <String ID=%s><Locale LCID=\"0x0009\">%s</Locale></String>"
                         % (quoteattr(string_id), escape(text)))
        lines.append("  </StringTable>")
    lines.append("</Orvane_StringTable_Definitions>")
    return "\ufeff".encode("utf-16-le") + ("\r\n".join(lines) + "\r\n").encode("utf-16-le")


# ---------------------------------------------------------------------------------------------
# Skin


class Skin:
    """Collects the elements of one document; both skin variants share the named sections."""

    def __init__(self):
        self.colorizers = []
        self.parts = []
        self.looks = []
        self.look_lists = []
        self.images = {}
        self._known = set()
        # Looks of the same content are written once, under the first name asked for.
        self._looks_by_content = {}

    def colorizer(self, colour):
        name = "c%08X" % colour
        if name not in self._known:
            self._known.add(name)
            self.colorizers.append('<Colorizer Name="%s" ColorType="SolidFill" Color="%s"/>'
                                   % (name, argb_text(colour)))
        return name

    def fill(self, colour, alpha=1.0):
        name = "fill%08X" % colour + ("" if alpha == 1.0 else "a%d" % round(alpha * 100))
        if name not in self._known:
            self._known.add(name)
            extra = "" if alpha == 1.0 else ' ColorizerAlphaMod="%g"' % alpha
            self.parts.append('<Part Name="%s" Width="1" Height="1" ResizeType="Stretch" ColorizerName="%s"%s/>'
                              % (name, self.colorizer(colour), extra))
        return name

    def image(self, name, file_name, data, width, height, resize, at=(0, 0)):
        """at: the part's top left corner inside the image."""
        if name not in self._known:
            self._known.add(name)
            self.images[file_name] = data
            self.parts.append('<Part Name="%s" Width="%d" Height="%d" ResizeType="%s" ImageFile="%s" '
                              'ImageLocX="%d" ImageLocY="%d"/>' % ((name, width, height, resize, file_name) + at))
        return name

    def look(self, name, client, offsets=(0, 0, 0, 0), non_client=(), text=None):
        """non_client: (part, left, top, right, bottom, width, height) with None for absent values;
        text: (foreground part, left abs, right abs, h align, v align) over the whole look."""
        key = (client, tuple(offsets), tuple(non_client), text)
        if key in self._looks_by_content:
            return self._looks_by_content[key]
        self._looks_by_content[key] = name
        body = ['<Look Name="%s">' % name,
                '  <ClientPart Name="%s" OffsetLeft="%d" OffsetTop="%d" OffsetRight="%d" OffsetBottom="%d"/>'
                % ((client,) + tuple(offsets))]
        if non_client:
            body.append("  <NonClientParts>")
            for part, left, top, right, bottom, width, height in non_client:
                attrs = ['Name="%s"' % part]
                for key, value in (("OffsetLeft", left), ("OffsetTop", top), ("OffsetRight", right),
                                   ("OffsetBottom", bottom), ("Width", width), ("Height", height)):
                    if value is not None:
                        attrs.append('%s="%d"' % (key, value))
                body.append("    <NonClientPart %s/>" % " ".join(attrs))
            body.append("  </NonClientParts>")
        if text:
            foreground, left, right, halign, valign = text
            body.append('  <TextProperties TextLeftRel="0" TextLeftAbs="%d" TextRightRel="1" TextRightAbs="%d" '
                        'TextHAlign="%g" TextTopRel="0" TextTopAbs="0" TextBottomRel="1" TextBottomAbs="0" '
                        'TextVAlign="%g" TextForegroundPart="%s"/>' % (left, right, halign, valign, foreground))
        body.append("</Look>")
        self.looks.append("\n".join(body))
        return name

    def look_list(self, name, entries, count):
        if name in self._known:
            return name
        self._known.add(name)
        body = ['<LookList Name="%s" NumLooks="%d">' % (name, count)]
        for index, look in entries:
            body.append('  <Look Name="%s" Index="%d"/>' % (look, index))
        body.append("</LookList>")
        self.look_lists.append("\n".join(body))
        return name


def frame(skin, edge, thickness):
    """Four edge parts around a look: a one-colour border of the given thickness."""
    e = skin.fill(edge)
    t = thickness
    # A side docked to one edge only takes the part's own height (one pixel): docked to both, it
    # spans the look.
    return (
        (e, 0, 0, None, 0, t, None),         # left, full height
        (e, None, 0, 0, 0, t, None),         # right, full height
        (e, 0, 0, 0, None, None, t),         # top
        (e, 0, None, 0, 0, None, t),         # bottom
    )


class Variant:
    """One skin variant: a scale and its image suffix."""

    def __init__(self, skin, scale, suffix):
        self.skin = skin
        self.scale = scale
        self.suffix = suffix

    def px(self, value):
        return int(math.floor(value * self.scale + 0.5))

    def img(self, stem, data_fn, width, height, resize, part=None, at=(0, 0)):
        """part: the part's name stem when it is not the whole image's."""
        file_name = "%s%s.png" % (stem, self.suffix)
        return self.skin.image("%s%s" % (part or stem, self.suffix), file_name, data_fn(), width, height, resize,
                               at)

    # Look lists per class -------------------------------------------------------------------

    def text_spec(self, foreground, halign=0.5, pad=4):
        return (self.skin.fill(foreground), self.px(pad), -self.px(pad), halign, 0.5)

    def button_looks(self, kind, ground_part=None):
        """14 looks: 0 normal, 1 hover, 2 pressed, +3 focused, 6 disabled, +7 on, 13 disabled and on.
        "link": text only, as a web link, over ground_part; "thumb": the scroll bars' thumbs."""
        s = self.skin
        t = self.px(1)
        name = "%s%s" % (kind, self.suffix)
        entries = []
        for index in range(14):
            disabled = index in (6, 13)
            on = index >= 7
            base = index - 7 if on else index
            focused = not disabled and base >= 3
            state = base % 3
            edge = frame(s, FOCUS, t) if focused else ()
            if kind == "link":
                ink = TEXT_DISABLED if disabled else [LINK, LINK_HOVER, ACCENT_PRESSED][state]
                look = s.look("lk_%s_%d" % (name, index), ground_part, non_client=edge,
                              text=self.text_spec(ink, 1.0, 0))
            else:
                ground = FIELD if disabled else [0xFF4A5260, 0xFF5B6575, ACCENT][state]
                look = s.look("lk_%s_%d" % (name, index), s.fill(ground), non_client=edge)
            entries.append((index, look))
        return s.look_list("ll_" + name, entries, 14)

    def glyph_button_looks(self, shape):
        """Step buttons of scroll bars and of the buffer-size panel: the button's ground plus a
        centred mark, in the same 14-look scheme. The buffer size's + and - are the panel's own
        controls, drawn larger and in the text's colour; the scroll arrows stay quiet."""
        s = self.skin
        t = self.px(1)
        step = shape in ("plus", "minus")
        size = 2 * self.px(7) if step else self.px(12)
        proportions = (0.36, 0.09) if step else (0.28, 0.12)
        normal, hover = (TEXT, 0xFFFFFFFF) if step else (TEXT_DIM, TEXT)
        name = "glyph%s%s" % (shape.capitalize(), self.suffix)
        marks = {
            "normal": self.img("mark%s" % shape.capitalize(),
                               lambda: glyph_image(size, normal, shape, *proportions), size, size, "Center"),
            "hover": self.img("mark%sHot" % shape.capitalize(),
                              lambda: glyph_image(size, hover, shape, *proportions), size, size, "Center"),
            "disabled": self.img("mark%sOff" % shape.capitalize(),
                                 lambda: glyph_image(size, TEXT_DISABLED, shape, *proportions), size, size,
                                 "Center"),
        }
        grounds = [(FIELD, marks["normal"]), (FIELD_HOVER, marks["hover"]), (ACCENT_PRESSED, marks["hover"])]
        entries = []

        def make(index, ground, mark, focused):
            look_name = "lk_%s_%d" % (name, index)
            edge = frame(s, FOCUS if focused else SURFACE_EDGE, t)
            centre = ((mark, None, None, None, None, None, None),)
            return s.look(look_name, s.fill(ground), non_client=edge + centre)

        for index in range(14):
            if index in (6, 13):
                entries.append((index, make(index, SURFACE, marks["disabled"], False)))
                continue
            base = index - 7 if index >= 7 else index
            focused = base >= 3
            state = base % 3
            ground, mark = grounds[state]
            entries.append((index, make(index, ground, mark, focused)))
        return s.look_list("ll_" + name, entries, 14)

    def item_looks(self, kind):
        """List and menu items: 14 looks, selected ("on") rows in the selection colour, look 13
        doubling as the separator."""
        s = self.skin
        name = "%s%s" % (kind, self.suffix)
        entries = []
        for index in range(14):
            on = index >= 7
            base = index - 7 if on else index
            if index == 6:
                ground, ink = LIST, TEXT_DISABLED
            elif index == 13:
                ground, ink = LIST, TEXT_DISABLED
            else:
                state = base % 3
                ground = [LIST, FIELD_HOVER, ACCENT_PRESSED][state]
                if on:
                    ground = [SELECTION, ACCENT, ACCENT_PRESSED][state]
                ink = TEXT
            edge = ()
            if index == 13 and kind == "menuItem":
                line = s.fill(SURFACE_EDGE)
                edge = ((line, self.px(4), None, -self.px(4), None, None, self.px(1)),)
                entries.append((index, s.look("lk_%s_%d" % (name, index), s.fill(ground), non_client=edge)))
                continue
            entries.append((index, s.look("lk_%s_%d" % (name, index), s.fill(ground), non_client=edge,
                                          text=self.text_spec(ink, 0.0, 6))))
        return s.look_list("ll_" + name, entries, 14)

    def combo_looks(self):
        """0 closed, 1 focused, 2 hover, 3 focused and hover, 4 open, 5 open and hover, 6 disabled."""
        s = self.skin
        name = "combo%s" % self.suffix
        t = self.px(1)
        arrow_w = self.px(20)
        size = self.px(12)
        arrow = self.img("markDown", lambda: glyph_image(size, TEXT_DIM, "down"), size, size, "Center")
        arrow_hot = self.img("markDownHot", lambda: glyph_image(size, TEXT, "down"), size, size, "Center")
        arrow_off = self.img("markDownOff", lambda: glyph_image(size, TEXT_DISABLED, "down"), size, size, "Center")
        up = self.img("markUp", lambda: glyph_image(size, TEXT_DIM, "up"), size, size, "Center")
        up_hot = self.img("markUpHot", lambda: glyph_image(size, TEXT, "up"), size, size, "Center")
        # Hover lightens the ground and the edge and brightens the arrow; the focus keeps its own edge.
        specs = [
            (FIELD, SURFACE_EDGE, TEXT, arrow),
            (FIELD, FOCUS, TEXT, arrow),
            (FIELD_HOVER, HOVER_EDGE, TEXT, arrow_hot),
            (FIELD_HOVER, FOCUS, TEXT, arrow_hot),
            (FIELD_PRESSED, ACCENT, TEXT, up),
            (FIELD_HOVER, ACCENT, TEXT, up_hot),
            (SURFACE, SURFACE_EDGE, TEXT_DISABLED, arrow_off),
        ]
        entries = []
        for index, (ground, edge, ink, mark) in enumerate(specs):
            non_client = frame(s, edge, t) + ((mark, None, 0, 0, 0, arrow_w, None),)
            look = s.look("lk_%s_%d" % (name, index), s.fill(ground), offsets=(0, 0, -arrow_w, 0),
                          non_client=non_client, text=self.text_spec(ink, 0.0, 6))
            entries.append((index, look))
        return s.look_list("ll_" + name, entries, 7)

    def list_looks(self):
        """0 normal, 1 disabled, 2 focus."""
        s = self.skin
        t = self.px(1)
        name = "list%s" % self.suffix
        entries = [
            (0, s.look("lk_%s_0" % name, s.fill(LIST), (t, t, -t, -t), frame(s, SURFACE_EDGE, t))),
            (1, s.look("lk_%s_1" % name, s.fill(SURFACE), (t, t, -t, -t), frame(s, SURFACE_EDGE, t))),
            (2, s.look("lk_%s_2" % name, s.fill(LIST), (t, t, -t, -t), frame(s, FOCUS, t))),
        ]
        return s.look_list("ll_" + name, entries, 3)

    def popup_looks(self):
        s = self.skin
        t = self.px(1)
        name = "popup%s" % self.suffix
        look = s.look("lk_%s" % name, s.fill(LIST), (t, t, -t, -t), frame(s, SURFACE_EDGE, t))
        return s.look_list("ll_" + name, [(0, look)], 1)

    def scrollbar_looks(self):
        s = self.skin
        name = "scroll%s" % self.suffix
        entries = [(0, s.look("lk_%s_0" % name, s.fill(TRACK))), (1, s.look("lk_%s_1" % name, s.fill(TRACK)))]
        return s.look_list("ll_" + name, entries, 2)

    def channel_looks(self):
        s = self.skin
        name = "channel%s" % self.suffix
        entries = [(i, s.look("lk_%s_%d" % (name, i), s.fill(c))) for i, c in
                   enumerate((TRACK, 0xFF20252C, TRACK))]
        return s.look_list("ll_" + name, entries, 3)

    def slider_looks(self):
        """0 normal, 1 focus, 2 disabled: a groove along the middle of the control, on the ground
        of the box the slider lies in, so that a press beside the groove still reaches the slider
        (the hit test passes through transparent pixels)."""
        s = self.skin
        name = "slider%s" % self.suffix
        groove = self.px(4)
        entries = []
        for index, edge in enumerate((SURFACE_EDGE, FOCUS, SURFACE_EDGE)):
            line = s.fill(edge)
            non_client = ((line, self.px(6), None, -self.px(6), None, None, groove),)
            entries.append((index, s.look("lk_%s_%d" % (name, index), s.fill(SURFACE), non_client=non_client)))
        return s.look_list("ll_" + name, entries, 3)

    def slider_thumb_looks(self):
        s = self.skin
        name = "knob%s" % self.suffix
        size = self.px(14)
        normal = self.img("sliderThumb", lambda: disc_image(size, 0xFFD7DCE3, ACCENT), size, size, "Center")
        hot = self.img("sliderThumbHot", lambda: disc_image(size, 0xFFFFFFFF, ACCENT_HOVER), size, size, "Center")
        off = self.img("sliderThumbOff", lambda: disc_image(size, 0xFF7A818C, SURFACE_EDGE), size, size, "Center")
        clear = s.fill(0x00000000)
        entries = []
        for index in range(14):
            base = index - 7 if index >= 7 else index
            mark = off if index in (6, 13) else (hot if base % 3 else normal)
            entries.append((index, s.look("lk_%s_%d" % (name, index), clear,
                                          non_client=((mark, None, None, None, None, None, None),))))
        return s.look_list("ll_" + name, entries, 14)

    def status_looks(self, key, off, on):
        """A state the device view shows as off or on through a display button it keeps disabled
        (look 6 off, look 13 on; the other entries repeat them): the text right-aligned and a dot
        at its right end. off, on: (ink, dot image stem, dot function of the size)."""
        s = self.skin
        name = "status%s%s" % (key, self.suffix)
        size = self.px(8)
        gap = self.px(14)
        looks = []
        for ink, stem, dot in (off, on):
            mark = self.img(stem, lambda: dot(size), size, size, "Center")
            looks.append(s.look("lk_%s_%s" % (name, stem), s.fill(0x00000000),
                                non_client=((mark, None, None, 0, None, None, None),),
                                text=(s.fill(ink), 0, -gap, 1.0, 0.5)))
        return s.look_list("ll_" + name, [(index, looks[index >= 7]) for index in range(14)], 14)

    def label_look(self, key, ink, halign=0.0, ground=0x00000000):
        s = self.skin
        name = "label%s%s" % (key, self.suffix)
        look = s.look("lk_" + name, s.fill(ground), text=self.text_spec(ink, halign, 0))
        return s.look_list("ll_" + name, [(0, look)], 1)

    def picture_look(self, key, stem, data_fn, width, height, resize):
        s = self.skin
        name = "picture%s%s" % (key, self.suffix)
        part = self.img(stem, data_fn, width, height, resize)
        look = s.look("lk_" + name, part)
        return s.look_list("ll_" + name, [(0, look)], 1)

    def surface_looks(self, key, ground, edge=None, image=None, band=None):
        """band: (part, height) drawn across the top over the ground, children free to lie on it."""
        s = self.skin
        t = self.px(1)
        name = "surface%s%s" % (key, self.suffix)
        client = image if image else s.fill(ground)
        offsets = (t, t, -t, -t) if edge else (0, 0, 0, 0)
        non_client = frame(s, edge, t) if edge else ()
        if band:
            part, height = band
            non_client = non_client + ((part, 0, 0, 0, None, None, height),)
        look = s.look("lk_" + name, client, offsets, non_client)
        return s.look_list("ll_" + name, [(0, look)], 1)


class Node:
    def __init__(self, cls, name, look_list, layout, children=(), font=None):
        self.cls = cls
        self.name = name
        self.look_list = look_list
        self.layout = layout
        self.children = list(children)
        self.font = font


def layout_attrs(v, x=None, y=None, w=None, h=None, **extra):
    attrs = {}
    if x is not None:
        attrs["XPositionAbs"] = v.px(x)
    if y is not None:
        attrs["YPositionAbs"] = v.px(y)
    # An axis sized relative to another control has no absolute share unless one is given: the
    # reader's default share would otherwise add to it.
    if w is not None:
        attrs["XSizeAbs"] = v.px(w)
    elif "XSizeRel" in extra:
        attrs["XSizeAbs"] = 0
    if h is not None:
        attrs["YSizeAbs"] = v.px(h)
    elif "YSizeRel" in extra:
        attrs["YSizeAbs"] = 0
    attrs.update(extra)
    return attrs


def scrollbar(v, name, vertical):
    thick = 12
    if vertical:
        layout = layout_attrs(v, w=thick, XPositionRel="1", XPlacementAnchor="1",
                              YSizeToControl="Client", YSizeRel="1", XIsDocked="True", YIsDocked="True")
        dec = Node("Framework.Button", "dec", v.glyph_button_looks("up"), layout_attrs(v, 0, 0, thick, thick))
        inc = Node("Framework.Button", "inc", v.glyph_button_looks("down"),
                   layout_attrs(v, 0, -thick, thick, thick, YPositionRel="1"))
        channel = Node("Framework.ScrollChannel", "channel", v.channel_looks(),
                       layout_attrs(v, 0, thick, thick, -thick, YSizeToControl="Client", YSizeRel="1"),
                       [Node("Framework.Button", "thumb", v.button_looks("thumb"),
                             layout_attrs(v, 0, 0, thick, 24))])
    else:
        layout = layout_attrs(v, h=thick, YPositionRel="1", YPlacementAnchor="1",
                              XSizeToControl="Client", XSizeRel="1", XIsDocked="True", YIsDocked="True")
        dec = Node("Framework.Button", "dec", v.glyph_button_looks("left"), layout_attrs(v, 0, 0, thick, thick))
        inc = Node("Framework.Button", "inc", v.glyph_button_looks("right"),
                   layout_attrs(v, -thick, 0, thick, thick, XPositionRel="1"))
        channel = Node("Framework.ScrollChannel", "channel", v.channel_looks(),
                       layout_attrs(v, thick, 0, -thick, thick, XSizeToControl="Client", XSizeRel="1"),
                       [Node("Framework.Button", "thumb", v.button_looks("thumb"),
                             layout_attrs(v, 0, 0, 24, thick))])
    return Node("Framework.ScrollBar", name, v.scrollbar_looks(), layout, [dec, inc, channel])


def list_box(v, width, max_height, item_kind="listItem", item_class="Framework.ListBoxItem"):
    template = Node(item_class, "templateItem", v.item_looks(item_kind),
                    layout_attrs(v, 0, 0, h=20, XSizeToControl="Client", XSizeRel="1"))
    return [template, scrollbar(v, "hBar", False), scrollbar(v, "vBar", True)]


# Rows an open list shows before it scrolls: every rate and every clock source of the device.
LIST_ROWS = 6


def combo_box(v, name, x, y, w):
    # The list's height holds its rows and its frame: the list snaps its height to whole rows
    # inside the frame, so a height without the frame would lose a row.
    height = LIST_ROWS * v.px(20) + 2 * v.px(1)
    lst = Node("Framework.ListBox", "listBox", v.list_looks(),
               layout_attrs(v, 0, 24, w, ClipToParent="False", Z_Order="10", IsVisible="False",
                            YSizeAbs=height, YMaxSizeToControl="Self", YMaxSizeAbs=height),
               list_box(v, w, 120))
    return Node("Framework.ComboBox", name, v.combo_looks(), layout_attrs(v, x, y, w, 24), [lst])


def label(v, name, x, y, w, h, look, **extra):
    return Node("Framework.Label", name, look, layout_attrs(v, x, y, w, h, **extra))


def build_tree(v):
    body = v.label_look("Body", TEXT)
    dim = v.label_look("Dim", TEXT_DIM)
    value = v.label_look("Value", TEXT, 1.0)
    title = v.label_look("Title", TEXT)

    warn_size = v.px(16)
    warning = v.picture_look("Warning", "clockWarning", lambda: warning_image(warn_size), warn_size, warn_size,
                             "Center")

    sample_rate = Node("ControlPanel.Panel.SampleRate", "panelSampleRate", v.surface_looks("Clear", 0x00000000),
                       layout_attrs(v, 12, 12, 432, 24), [
                           label(v, "labelSampleRate", 0, 4, 160, 16, body),
                           combo_box(v, "comboBoxSampleRate", 168, 0, 140),
                       ])

    slider = Node("Framework.Slider", "slider", v.slider_looks(), layout_attrs(v, 196, 0, 112, 24), [
        Node("Framework.Button", "thumbStart", v.slider_thumb_looks(),
             layout_attrs(v, 0, 0, 14, 14, YPositionRel="0.5", YPlacementAnchor="0.5", IsVisible="False")),
        Node("Framework.Button", "thumbEnd", v.slider_thumb_looks(),
             layout_attrs(v, 0, 0, 14, 14, XPositionRel="1", XPlacementAnchor="1", YPositionRel="0.5",
                          YPlacementAnchor="0.5", IsVisible="False")),
    ])
    buffer_size = Node("ControlPanel.Panel.BufferSize", "panelBufferSize", v.surface_looks("Clear", 0x00000000),
                       # The two modes never show together: each takes the same row.
                       layout_attrs(v, 12, 80, 432, 24), [
                           label(v, "labelBufferSize", 0, 4, 160, 16, body),
                           combo_box(v, "comboBoxBuffer", 168, 0, 140),
                           label(v, "labelBufferSizePow2", 0, 4, 160, 16, body),
                           Node("Framework.Button", "buttonDec", v.glyph_button_looks("minus"),
                                layout_attrs(v, 168, 0, 24, 24)),
                           slider,
                           Node("Framework.Button", "buttonInc", v.glyph_button_looks("plus"),
                                layout_attrs(v, 312, 0, 24, 24)),
                           label(v, "labelValue", 340, 4, 36, 16, value),
                           # The size is counted in samples per buffer.
                           label(v, "labelValueUnit", 380, 4, 52, 16, dim),
                       ])

    properties = Node("ControlPanel.Panel.DriverStandardProperties", "panelDriverStandardProperties",
                      v.surface_looks("Panel", SURFACE, SURFACE_EDGE),
                      # The settings come first in the tab order, the support link after them.
                      layout_attrs(v, 12, 76, 456, 232, TabStop="1"), [
                          sample_rate,
                          label(v, "labelClockSource", 12, 52, 160, 16, body),
                          combo_box(v, "comboBoxClockSource", 180, 48, 140),
                          label(v, "labelClockExternalAbsent", 328, 52, 16, 16, warning),
                          label(v, "labelClockRateMismatch", 348, 52, 16, 16, warning),
                          buffer_size,
                          label(v, "labelInputLatencyLabel", 12, 116, 160, 16, dim),
                          label(v, "labelInputLatency", 180, 116, 120, 16, body),
                          label(v, "labelOutputLatencyLabel", 12, 136, 160, 16, dim),
                          label(v, "labelOutputLatency", 180, 136, 120, 16, body),
                          label(v, "labelRoundTripLatencyLabel", 12, 156, 160, 16, dim),
                          label(v, "labelRoundTripLatency", 180, 156, 120, 16, body),
                          label(v, "labelBufferInfo", 12, 180, 432, 40, dim, TextOverflowXType="Wrap"),
                      ])

    # The header band is as wide as the window, so every renderer draws it pixel for pixel
    # (a narrow band stretched across fades at its ends where a renderer filters).
    header_w, header_h = v.px(480), v.px(64)
    product_w, product_h = v.px(56), v.px(48)
    tile = v.px(16)
    ground = v.img("background", lambda: texture_image(tile), tile, tile, "Tile")
    band = v.img("header", lambda: header_image(header_w, header_h), header_w, header_h, "Stretch")
    # The support link lies on the band: its ground is the piece of the band under it, so it
    # looks transparent while the hit test, which passes through transparent pixels, takes it.
    link_x, link_y, link_w, link_h = 276, 44, 192, 16
    link_ground = v.img("header", lambda: header_image(header_w, header_h), v.px(link_w), v.px(link_h),
                        "Stretch", part="headerUnderLink", at=(v.px(link_x), v.px(link_y)))
    device = Node("ControlPanel.View.Device", "viewDevice",
                  v.surface_looks("Window", WINDOW, image=ground, band=(band, header_h)),
        layout_attrs(v, XSizeToControl="Client", XSizeRel="1", YSizeToControl="Client", YSizeRel="1"), [
        Node("Framework.Label", "labelProductPicture",
             v.picture_look("Product", "productPicture", lambda: product_image(product_w, product_h, v.scale),
                            product_w, product_h, "Center"),
             layout_attrs(v, 12, 8, 56, 48)),
        Node("Framework.Label", "labelProductName", title, layout_attrs(v, 80, 10, 188, 20),
             font=("DejaVu Sans", 9, 1)),
        label(v, "labelVersion", 80, 34, 56, 16, dim),
        label(v, "labelVersionNumber", 140, 34, 120, 16, dim),
        # The two states are display buttons under the names the views look up: the view sets their
        # value as well as their text, so each state has its own look.
        Node("Framework.Button", "labelAttachedState",
             v.status_looks("Attached", (WARNING, "stateAbsent", lambda n: disc_image(n, WARNING, WARNING)),
                            (TEXT, "statePresent", lambda n: disc_image(n, GOOD, GOOD))),
             layout_attrs(v, 276, 8, 192, 16)),
        Node("Framework.Button", "labelStreamingStatus",
             v.status_looks("Streaming", (TEXT_DIM, "stateIdle", lambda n: disc_image(n, SURFACE, TEXT_DIM)),
                            (TEXT, "stateStreaming", lambda n: disc_image(n, ACCENT_HOVER, ACCENT_HOVER))),
             layout_attrs(v, 276, 26, 192, 16)),
        Node("Framework.Button", "buttonSupport", v.button_looks("link", link_ground),
             layout_attrs(v, link_x, link_y, link_w, link_h, TabStop="2"), font=("DejaVu Sans", 8.25, 5)),
        properties,
    ])

    main = Node("ControlPanel.MainControl", "mainControl", v.surface_looks("Main", WINDOW),
                layout_attrs(v, 120, 120, 480, 320, XPositionToControl="Screen", YPositionToControl="Screen",
                             XMinSizeToControl="Self", XMinSizeAbs=v.px(480),
                             XMaxSizeToControl="Self", XMaxSizeAbs=v.px(480),
                             YMinSizeToControl="Self", YMinSizeAbs=v.px(320),
                             YMaxSizeToControl="Self", YMaxSizeAbs=v.px(320)),
                [device])

    menu = Node("Framework.PopupMenu", "contextMenu", v.popup_looks(),
                layout_attrs(v, 0, 0, 160, 120, ClipToParent="False", Z_Order="20", IsVisible="False"),
                list_box(v, 160, 120, "menuItem", "Framework.MenuItem"))
    return [main, menu]


FONT_SIZES = {1.0: {8.25: 8.25, 9: 9}, 1.75: {8.25: 15.75, 9: 15.75}}


def emit_node(v, node, depth, order, out):
    pad = "  " * depth
    attrs = ['Class="%s"' % node.cls, 'Name="%s"' % node.name, 'LayoutOrder="%d"' % order]
    for key, value in node.layout.items():
        attrs.append('%s="%s"' % (key, value))
    if node.font:
        family, size, style = node.font
        attrs.append('FontName="%s" FontSize="%g" FontStyle="%d"' % (family, FONT_SIZES[v.scale][size], style))
    else:
        attrs.append('FontInheritsFromParent="True"')
    out.append('%s<SubControl %s>' % (pad, " ".join(attrs)))
    out.append('%s  <Skin Name="%s" LookList="%s">' % (pad, node.name, node.look_list))
    for index, child in enumerate(node.children):
        emit_node(v, child, depth + 2, index + 1, out)
    out.append('%s  </Skin>' % pad)
    out.append('%s</SubControl>' % pad)


def skin_document(images):
    skin = Skin()
    variants = [(Variant(skin, 1.0, "Small"), "Default_OrvanePexloQ6"),
                (Variant(skin, 1.75, "Large"), "HighDPI_OrvanePexloQ6")]
    skins = []
    for v, name in variants:
        trees = build_tree(v)
        out = ['<Skin Name="%s" FontName="%s" FontSize="%g" FontStyle="0">'
               % (name, FONT, FONT_SIZES[v.scale][8.25])]
        for index, node in enumerate(trees):
            emit_node(v, node, 2, index + 1, out)
        out.append("</Skin>")
        skins.append("\n".join("    " + line for line in out))

    def section(tag, items, indent="    "):
        body = "\n".join(indent + line for item in items for line in item.split("\n"))
        return "  <%s>\n%s\n  </%s>" % (tag, body, tag)

    document = "\n".join([
        '<?xml version="1.0" encoding="UTF-8"?>',
        "<Orvane_Skin_Definitions>",
        '<Application Name="%s">' % APPLICATION,
        section("Colorizers", skin.colorizers),
        section("Parts", skin.parts),
        section("Looks", skin.looks),
        section("LookLists", skin.look_lists),
        "  <Skins>",
        "\n".join(skins),
        "  </Skins>",
        "</Application>",
        "</Orvane_Skin_Definitions>",
        "",
    ])
    images.update(skin.images)
    return document.encode("utf-8")


# ---------------------------------------------------------------------------------------------

def outputs():
    images = {}
    files = {
        "Skins.xml": skin_document(images),
        "StringTables.xml": string_document(APPLICATION, [
            ("|" + APPLICATION, APPLICATION_STRINGS)] + [(key, [("LABEL", text)]) for key, text in CONTROL_LABELS]),
        "FrameworkStrings.xml": string_document(None, [("Framework", FRAMEWORK_STRINGS)]),
        "PexloQ6M.ico": icon_file(product_image(32, 32, 32 / 56), 1),
        "DropMove.cur": icon_file(cursor_image(False), 2, (1, 1)),
        "DropCopy.cur": icon_file(cursor_image(True), 2, (1, 1)),
    }
    for file_name, data in images.items():
        files[os.path.join("images", file_name)] = data
    return files


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    for relative, data in sorted(outputs().items()):
        path = os.path.join(HERE, relative)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        stale.append(relative)
            except FileNotFoundError:
                stale.append(relative)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    if stale:
        print("out of date: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
