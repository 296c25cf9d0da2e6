#!/usr/bin/env python3
"""Builds news1197.klw, the news of the kelwarn November 1997 pack.

This script is the editable form of the news; the .klw it writes is what ships.
The page is composed as a grid of 80-column cells (CP437 code, PC text
attribute) and then encoded the way an ANSI editor saves a drawing: attribute
changes as ESC[..m, runs of blanks as ESC[nC or tabs, coloured line ends as
ESC[K, rows of exactly 80 cells left to wrap on their own, two-column blocks
drawn with ESC[s/ESC[u and ESC[nA, and a 0x1A marker plus a SAUCE record at
the end.

Usage: python3 make_news.py [output path]   (default: news1197.klw beside it)
"""

import os
import struct
import sys

WIDTH = 80

# PC colour numbers.
BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, GREY = range(8)
DGREY, LBLUE, LGREEN, LCYAN, LRED, LMAGENTA, YELLOW, WHITE = range(8, 16)

# PC colour -> ANSI colour digit (the same permutation both ways).
ANSI_DIGIT = [0, 4, 2, 6, 1, 5, 3, 7]

BLOCK, LOWER, UPPER, LEFT, RIGHT = 0xDB, 0xDC, 0xDF, 0xDD, 0xDE
SHADE1, SHADE2, SHADE3 = 0xB0, 0xB1, 0xB2


def attr(fg, bg=BLACK, blink=False):
    # Backgrounds are 0..7: bit 7 is blink on a colour text screen.
    assert 0 <= fg < 16 and 0 <= bg < 8
    return fg | (bg << 4) | (0x80 if blink else 0)


BLANK = (0x20, 7)


def is_blank(cell):
    ch, at = cell
    return ch == 0x20 and (at & 0xF0) == 0


def normalise(cell):
    return BLANK if is_blank(cell) else cell


# ---------------------------------------------------------------- the page

class Page:
    def __init__(self):
        self.rows = []
        self.boxes = []  # (top, left, right, bottom) of every box drawn

    def ensure(self, row):
        while len(self.rows) < row:
            self.rows.append([BLANK] * WIDTH)

    def put(self, row, col, ch, at):
        """Rows and columns from 1, like the screen."""
        assert 1 <= col <= WIDTH, (row, col)
        self.ensure(row)
        self.rows[row - 1][col - 1] = (ch, at)

    def text(self, row, col, s, at):
        for i, b in enumerate(s.encode('cp437')):
            self.put(row, col + i, b, at)
        return col + len(s)

    def cells(self, row, col, cells):
        for i, (ch, at) in enumerate(cells):
            self.put(row, col + i, ch, at)
        return col + len(cells)

    def fill(self, row, col_from, col_to, ch, at):
        for c in range(col_from, col_to + 1):
            self.put(row, c, ch, at)


# Colour markup for prose: "~X" switches the colour, "~~" is a tilde.
MARKUP = {
    'k': DGREY, 'g': GREY, 'w': WHITE,
    'b': BLUE, 'B': LBLUE, 'n': GREEN, 'N': LGREEN,
    'c': CYAN, 'C': LCYAN, 'r': RED, 'R': LRED,
    'm': MAGENTA, 'M': LMAGENTA, 'y': BROWN, 'Y': YELLOW,
}


def parse(s, fg=GREY, bg=BLACK):
    out = []
    i = 0
    while i < len(s):
        if s[i] == '~' and i + 1 < len(s) and s[i + 1] != '~':
            fg = MARKUP[s[i + 1]]
            i += 2
            continue
        if s[i] == '~':
            i += 1
        out.append((s[i].encode('cp437')[0], attr(fg, bg)))
        i += 1
    return out


def wrap(s, width, fg=GREY, justify=False):
    """Greedy word wrap of marked-up prose, ragged or justified."""
    cells = parse(s, fg)
    words, cur = [], []
    for c in cells:
        if c[0] == 0x20:
            if cur:
                words.append(cur)
                cur = []
        else:
            cur.append(c)
    if cur:
        words.append(cur)
    lines, line = [], []
    for w in words:
        used = sum(len(x) for x in line) + len(line) - 1 if line else 0
        if line and used + 1 + len(w) > width:
            lines.append(line)
            line = []
        line.append(w)
    if line:
        lines.append(line)
    out = []
    for n, line in enumerate(lines):
        gaps = len(line) - 1
        room = width - sum(len(x) for x in line)
        row = []
        for i, w in enumerate(line):
            row.extend(w)
            if i < gaps:
                if justify and n < len(lines) - 1:
                    spaces = room // gaps + (1 if i < room % gaps else 0)
                else:
                    spaces = 1
                row.extend([BLANK] * spaces)
        out.append(row)
    return out


# ---------------------------------------------------------------- big letters
# Pixel fonts drawn with half blocks: one text row holds two square pixels.

LOGO = {
    'k': [
        "###......",
        "###......",
        "###......",
        "###......",
        "###...###",
        "###..###.",
        "###.###..",
        "######...",
        "######...",
        "###.###..",
        "###..###.",
        "###...###",
        "###...###",
        "###...###",
    ],
    'e': [
        ".........",
        ".........",
        ".........",
        ".........",
        "..#####..",
        ".#######.",
        "###...###",
        "###...###",
        "#########",
        "#########",
        "###......",
        "###....##",
        ".#######.",
        "..######.",
    ],
    'l': [
        "###.",
        "###.",
        "###.",
        "###.",
        "###.",
        "###.",
        "###.",
        "###.",
        "###.",
        "###.",
        "###.",
        "###.",
        "####",
        ".###",
    ],
    'w': [
        ".............",
        ".............",
        ".............",
        ".............",
        "###.......###",
        "###.......###",
        "###..###..###",
        "###..###..###",
        "###..###..###",
        "###..###..###",
        "###..###..###",
        "####.###.####",
        ".###########.",
        "..####.####..",
    ],
    'a': [
        ".........",
        ".........",
        ".........",
        ".........",
        "..######.",
        ".########",
        "......###",
        "..#######",
        ".########",
        "###...###",
        "###...###",
        "###..####",
        ".########",
        "..####.##",
    ],
    'r': [
        "........",
        "........",
        "........",
        "........",
        "###.####",
        "########",
        "####....",
        "###.....",
        "###.....",
        "###.....",
        "###.....",
        "###.....",
        "###.....",
        "###.....",
    ],
    'n': [
        ".........",
        ".........",
        ".........",
        ".........",
        "###.####.",
        "#########",
        "####..###",
        "###...###",
        "###...###",
        "###...###",
        "###...###",
        "###...###",
        "###...###",
        "###...###",
    ],
}

SMALL = {
    'n': [".....", "####.", "##.##", "##.##", "##.##", "##.##"],
    'e': [".....", ".###.", "##.##", "#####", "##...", ".####"],
    'w': [".......", "##...##", "##.#.##", "##.#.##", "#######", ".##.##."],
    's': [".....", ".####", "##...", ".###.", "...##", "####."],
    'x': [".....", "##.##", ".###.", "..#..", ".###.", "##.##"],
    't': ["##...", "####.", "##...", "##...", "##...", ".###."],
    '1': [".##.", "###.", ".##.", ".##.", ".##.", "####"],
    '2': [".###.", "##.##", "...##", "..##.", ".##..", "#####"],
    '7': ["#####", "...##", "..##.", ".##..", ".##..", ".##.."],
    '9': [".###.", "##.##", "##.##", ".####", "...##", ".###."],
    '.': ["..", "..", "..", "..", "..", "##"],
    ' ': ["..", "..", "..", "..", "..", ".."],
}


def compose(font, word, gap):
    """Join glyphs into one pixel bitmap (list of strings)."""
    height = len(next(iter(font.values())))
    rows = [''] * height
    for i, ch in enumerate(word):
        for y in range(height):
            rows[y] += font[ch][y] + ('.' * gap if i < len(word) - 1 else '')
    return rows


def pixels_to_cells(pix):
    """pix: list of pixel rows of colour numbers or None. Returns cell rows."""
    if len(pix) % 2:
        pix = pix + [[None] * len(pix[0])]
    out = []
    for y in range(0, len(pix), 2):
        row = []
        for top, bot in zip(pix[y], pix[y + 1]):
            if top is None and bot is None:
                row.append(BLANK)
            elif top == bot:
                row.append((BLOCK, attr(top)))
            elif bot is None:
                row.append((UPPER, attr(top)))
            elif top is None:
                row.append((LOWER, attr(bot)))
            elif bot < 8:
                row.append((UPPER, attr(top, bot)))
            elif top < 8:
                row.append((LOWER, attr(bot, top)))
            else:
                # Two bright colours cannot share a cell: the lower one
                # falls back to its dim form.
                row.append((UPPER, attr(top, bot & 7)))
        out.append(row)
    return out


def shade(bitmap, ramp, shadow=None):
    """Colours a bitmap row by row from ramp; shadow drops one pixel down-right."""
    h, w = len(bitmap), len(bitmap[0]) + (1 if shadow is not None else 0)
    pix = [[None] * w for _ in range(h + (1 if shadow is not None else 0))]
    if shadow is not None:
        for y in range(h):
            for x, b in enumerate(bitmap[y]):
                if b == '#':
                    pix[y + 1][x + 1] = shadow
    for y in range(h):
        for x, b in enumerate(bitmap[y]):
            if b == '#':
                pix[y][x] = ramp[y]
    return pix


# Letter body per text row: (character, foreground, background) of a cell
# whose two pixels are both letter; half cells at the edges use the
# foreground as a plain half block.
LOGO_STYLE = [
    (BLOCK, WHITE, BLACK),
    (SHADE3, WHITE, CYAN),
    (SHADE3, WHITE, CYAN),
    (SHADE3, LCYAN, CYAN),
    (SHADE2, LCYAN, CYAN),
    (SHADE2, LBLUE, CYAN),
    (SHADE3, LBLUE, BLUE),
]


def shaded_cells(bitmap, style, shadow):
    """Half-block letters whose full cells are shaded by style, with a
    shadow dropped one pixel down and one to the right."""
    h, w = len(bitmap), len(bitmap[0]) + 1
    pix = [[None] * w for _ in range(h + 2)]
    for y in range(h):
        for x, b in enumerate(bitmap[y]):
            if b == '#':
                pix[y + 1][x + 1] = pix[y + 1][x + 1] or 'S'
                pix[y][x] = 'L'
    out = []
    for r in range(0, h + 1, 2):
        ch, fg, bg = style[min(r // 2, len(style) - 1)]
        row = []
        for top, bot in zip(pix[r], pix[r + 1]):
            if top == 'L' and bot == 'L':
                row.append((ch, attr(fg, bg)))
            elif top == 'L':
                row.append((UPPER, attr(fg, shadow if bot == 'S' else BLACK)))
            elif bot == 'L':
                row.append((LOWER, attr(fg, shadow if top == 'S' else BLACK)))
            elif top == 'S' and bot == 'S':
                row.append((BLOCK, attr(shadow)))
            elif top == 'S':
                row.append((UPPER, attr(shadow)))
            elif bot == 'S':
                row.append((LOWER, attr(shadow)))
            else:
                row.append(BLANK)
        out.append(row)
    return out


# ---------------------------------------------------------------- layout

class News:
    def __init__(self):
        self.page = Page()
        self.row = 1
        # (first row, last row, split column, method): blocks whose right
        # part is drawn after the left one by moving the cursor back up.
        self.columns = []
        self.tab_rows = set()

    def skip(self, n=1):
        self.row += n
        self.page.ensure(self.row - 1)

    def line(self, col, cells):
        self.page.cells(self.row, col, cells)
        self.row += 1

    def prose(self, text, col=5, width=72, fg=GREY, justify=False):
        for cells in wrap(text, width, fg, justify):
            self.line(col, cells)

    def markup(self, col, text, fg=GREY, bg=BLACK):
        self.line(col, parse(text, fg, bg))


def ramp_bar(p, row, col, colours):
    """A run of shades from dark to bright: colours is a list of (ch, fg, bg)."""
    for i, (ch, fg, bg) in enumerate(colours):
        p.put(row, col + i, ch, attr(fg, bg))


def heading(news, number, title, dark, bright, accent):
    """Three-row section bar: thin top edge, the coloured bar, thin bottom."""
    p, r = news.page, news.row
    # Top edge.
    for c in range(3, 79):
        p.put(r, c, LOWER, attr(dark))
    p.put(r, 2, LOWER, attr(accent))
    p.put(r, 79, LOWER, attr(accent))
    # The bar itself, a full 80-cell row; its long blank middle is left to
    # ESC[K in the bar colour.
    r1 = r + 1
    p.fill(r1, 1, WIDTH, 0x20, attr(WHITE, dark))
    p.put(r1, 1, RIGHT, attr(DGREY))
    p.put(r1, 2, BLOCK, attr(accent))
    ramp_bar(p, r1, 3, [(SHADE1, bright, dark), (SHADE2, bright, dark),
                        (SHADE3, bright, dark)])
    p.put(r1, 6, BLOCK, attr(bright))
    p.text(r1, 7, ' %02d ' % number, attr(BLACK, accent & 7))
    p.put(r1, 11, BLOCK, attr(bright))
    ramp_bar(p, r1, 12, [(SHADE3, bright, dark), (SHADE2, bright, dark),
                         (SHADE1, bright, dark)])
    spaced = ' '.join(title)
    p.text(r1, 17, spaced, attr(WHITE, dark))
    # A fading tail after the title, then plain bar colour to the edge.
    c = 17 + len(spaced) + 2
    for ch in (SHADE1, SHADE1, SHADE2, SHADE1):
        p.put(r1, c, ch, attr(bright, dark))
        c += 2
    p.put(r1, 79, BLOCK, attr(accent))
    p.put(r1, 80, LEFT, attr(DGREY))
    # Bottom edge.
    r2 = r + 2
    for c in range(3, 79):
        p.put(r2, c, UPPER, attr(dark))
    p.put(r2, 2, UPPER, attr(accent))
    p.put(r2, 79, UPPER, attr(accent))
    news.row += 3


def dotted(news, col, label, value, width=18, label_fg=WHITE, dot_fg=DGREY):
    cells = parse(label, label_fg)
    cells += [(0x20, attr(dot_fg))] + [(0xFA, attr(dot_fg))] * (width - len(cells) - 1)
    cells += [(0x20, attr(dot_fg))]
    cells += parse(value)
    news.line(col, cells)


def box(p, top, left, right, bottom, fg, title=None, title_fg=WHITE):
    """Single-line box with a title set into its top edge."""
    p.boxes.append((top, left, right, bottom))
    a = attr(fg)
    p.put(top, left, 0xDA, a)
    p.put(top, right, 0xBF, a)
    p.put(bottom, left, 0xC0, a)
    p.put(bottom, right, 0xD9, a)
    for c in range(left + 1, right):
        p.put(top, c, 0xC4, a)
        p.put(bottom, c, 0xC4, a)
    for r in range(top + 1, bottom):
        p.put(r, left, 0xB3, a)
        p.put(r, right, 0xB3, a)
    if title:
        c = left + 2
        p.put(top, c, 0xB4, a)
        c = p.text(top, c + 1, ' ' + title + ' ', attr(title_fg))
        p.put(top, c, 0xC3, a)


def build_page():
    news = News()
    p = news.page

    # ---- masthead
    stars = "  ·     .        ∙            .      ·        .             ∙     .     ·"
    news.line(1, [(0x20 if ch == ' ' else ch.encode('cp437')[0],
                   attr({'.': DGREY, '·': LBLUE, '∙': WHITE}.get(ch, GREY)))
                  for ch in stars])
    p.cells(news.row, 3, parse("~kkelwarn ~b· ~cansi ~b· ~cvga ~b· ~cascii ~b· ~kpack ~Cfour"))
    tail = parse("~kest. 1996")
    news.line(WIDTH - 2 - len(tail), tail)
    news.skip()

    logo = compose(LOGO, 'kelwarn', 2)
    # Shaded per text row, bright cap fading to blue at the foot.
    cells = shaded_cells(logo, LOGO_STYLE, shadow=BLUE)
    logo_left = (WIDTH - len(cells[0])) // 2 + 1
    for row in cells:
        news.line(logo_left, row)
    p.put(news.row - 2, logo_left + len(cells[0]) + 1, ord('t'), attr(DGREY))
    p.put(news.row - 2, logo_left + len(cells[0]) + 2, ord('m'), attr(DGREY))

    # ---- "news 11.97" in small letters beside the issue blurb
    news.skip()
    small = compose(SMALL, 'news 11.97', 1)
    sramp = [YELLOW, YELLOW, YELLOW, BROWN, BROWN, RED]
    scells = pixels_to_cells(shade(small, sramp, shadow=None))
    top = news.row
    for row in scells:
        news.line(4, row)
    right = 4 + len(scells[0]) + 3
    p.text(top, right, 'the november pack', attr(WHITE))
    p.text(top + 1, right, 'issue 04 · 01.11.97', attr(BROWN))
    p.text(top + 2, right, 'qpx · wx · friends', attr(DGREY))

    # Full-width fade under the masthead: exactly 80 cells, no line end.
    news.skip()
    fade = []
    for c in range(WIDTH):
        d = min(c, WIDTH - 1 - c)
        if d < 4:
            fade.append((0x20, attr(GREY)))
        elif d < 10:
            fade.append((SHADE1, attr(BLUE)))
        elif d < 18:
            fade.append((SHADE2, attr(BLUE)))
        elif d < 26:
            fade.append((SHADE3, attr(LBLUE, BLUE)))
        else:
            fade.append((SHADE1, attr(LCYAN, BLUE)))
    fade[-1] = (SHADE1, attr(DGREY))
    fade[0] = (SHADE1, attr(DGREY))
    news.line(1, fade)
    news.markup(4, "~kkeys: ~Cup~k/~Cdown~k a line · ~Cpgup~k/~Cpgdn~k a page · "
                   "~Chome~k/~Cend~k top, bottom · ~Cesc~k quits")
    news.skip()

    # ---- 01 editorial
    heading(news, 1, 'editorial', BLUE, LBLUE, LCYAN)
    news.skip()
    news.prose(
        "~wwelcome~g to the november 1997 pack of ~Ckelwarn~g, our fourth so far "
        "and by some distance the biggest: thirteen files, three new faces and "
        "one program that actually works (mostly). the summer was a slow one. "
        "~Cwx~g moved house twice, two of our boards went down for good, and for "
        "about six weeks the only thing this group released was apologies.")
    news.skip()
    news.prose(
        "then the nights got longer, the modems got warmer and everybody "
        "remembered why we do this. ~Clumo~g sent in a logo collection that made "
        "the rest of us look like we draw with oven gloves on, ~Cskarn~g "
        "discovered that deluxe paint has more than one brush, and ~Ctjelp~g "
        "mailed us forty ascii fonts on a single floppy with a note that just "
        "said \"more soon\".")
    news.skip()
    news.prose(
        "this news file is a proper ansi now, drawn by ~Cwx~g and written by me. "
        "no more plain text with a border of dashes. read it with ~wnewsview~g, "
        "the viewer you are looking at: it draws the whole thing once and lets "
        "you scroll through it with the cursor keys. and when you have read "
        "it all, have a look at ~wdravint~g, further down.")
    news.skip()
    news.markup(50, "~k- ~Cqpx~k, for the group")
    news.skip()

    # ---- 02 new members: profiles on the left, roster box on the right
    heading(news, 2, 'new members', GREEN, LGREEN, YELLOW)
    news.skip()
    first = news.row
    members = [
        ("lumo", "ansi", "the quiet one. joined in september after a four-screen "
         "logo collection landed in our mailbox with no message at all. draws "
         "fire better than anyone we know. first work for us: ~Ylm-ember.ans~g."),
        ("skarn", "vga", "320 by 200 in 256 colours, every pixel placed by hand, "
         "the mouse held sideways for reasons nobody understands. his boat on "
         "a purple sea is in this pack as ~Ysk-drift.gif~g."),
        ("tjelp", "ascii", "our first member from the far north. makes letters "
         "out of nothing but seven bits and patience, and answers every mail "
         "within the hour, even at four in the morning. ~Ytj-loom.asc~g."),
    ]
    for i, (alias, craft, text) in enumerate(members):
        row = parse("~N■ ~w%s ~k(~n%s~k)" % (alias, craft))
        news.line(3, row)
        if i == 0:
            tag = news.row - 1
            p.text(tag, 3 + len(row) + 1, 'new!', attr(LRED, BLACK, blink=True))
        news.prose(text, col=5, width=44)
        if i < len(members) - 1:
            news.skip()
    last_left = news.row - 1
    # The roster, drawn after the profiles from the saved top position.
    left, rgt = 54, 79
    roster = [
        ("qpx", "code, news", LCYAN),
        ("wx", "ansi, vga, logos", LCYAN),
        ("vrex", "music", LCYAN),
        ("oxbo", "courier, dist", LCYAN),
        ("lumo", "ansi", LGREEN),
        ("skarn", "vga", LGREEN),
        ("tjelp", "ascii", LGREEN),
    ]
    box(p, first, left, rgt, first + len(roster) + 5, GREEN, 'roster 11/97')
    for i, (alias, role, fg) in enumerate(roster):
        r = first + 2 + i
        p.text(r, left + 2, alias, attr(fg))
        p.text(r, left + 9, role, attr(GREY))
    r = first + len(roster) + 3
    p.text(r, left + 2, 'seven and counting', attr(DGREY))
    p.put(r, left + 21, 0xFA, attr(GREEN))
    # Under the box, a word for those still outside it.
    r = first + len(roster) + 7
    p.cells(r, left + 1, parse("~kwanted: ~Mart~k, ~Mcode~k, ~Mtunes"))
    p.cells(r + 1, left + 1, parse("~kapply: ~wdravint~k, see ~M04"))
    last_right = r + 1
    news.columns.append((first, max(last_left, last_right), left - 1, 'save'))
    news.row = max(last_left, last_right) + 1
    news.skip()

    # ---- 03 releases
    heading(news, 3, 'in this pack', RED, LRED, YELLOW)
    news.skip()
    head = news.row
    news.markup(3, "~wfile           ~wby      ~wtype   ~wwhat it is")
    p.fill(head + 1, 3, 77, 0xC4, attr(RED))
    news.skip()
    releases = [
        ("wx-thaw.ans", "wx", "ansi", "a frozen lake at dawn, three screens"),
        ("wx-kelw.ans", "wx", "ansi", "our new logo, the one up top"),
        ("lm-ember.ans", "lumo", "ansi", "fire and ash, lumo's first for us"),
        ("lm-cellr.ans", "lumo", "ansi", "login screen for the damp cellar"),
        ("sk-drift.gif", "skarn", "vga", "a boat on a purple sea, 320x200"),
        ("sk-orbit.pcx", "skarn", "vga", "satellites and a very tired moon"),
        ("tj-loom.asc", "tjelp", "ascii", "forty fonts, one very long file"),
        ("vx-cellr.s3m", "vrex", "music", "tracked in two nights, six minutes"),
        ("qx-fire.com", "qpx", "code", "a fire in 512 bytes, any key quits"),
        ("dravint.exe", "qpx/wx", "app", "the application program, see 04"),
        ("newsview.exe", "qpx", "app", "what you are using right now"),
        ("news1197.klw", "all", "news", "this very file"),
        ("file_id.diz", "-", "-", "for the sysops"),
    ]
    type_fg = {'ansi': LCYAN, 'vga': LMAGENTA, 'ascii': WHITE, 'music': YELLOW,
               'code': LGREEN, 'app': LRED, 'news': LBLUE, '-': DGREY}
    for i, (name, by, kind, what) in enumerate(releases):
        r = news.row
        fg = YELLOW if i % 2 == 0 else BROWN
        p.text(r, 3, name, attr(fg))
        p.text(r, 18, by, attr(LCYAN if by != '-' else DGREY))
        p.text(r, 27, kind, attr(type_fg[kind]))
        p.text(r, 34, what, attr(GREY))
        news.row += 1
    p.fill(news.row, 3, 77, 0xC4, attr(RED))
    news.row += 1
    news.markup(3, "~k13 files · all art original · spread it, but spread it whole")
    news.skip()

    # Pick of the pack: review on the left, a little frame on the right,
    # the frame drawn after the review by moving back up.
    first = news.row
    news.markup(3, "~R■ ~wpick of the pack~k: ~Ywx-thaw.ans")
    news.prose(
        "three screens of ice, and not one of them flat. wx has been "
        "promising this since the spring; the wait shows in every pixel of "
        "that sky. the reeds along the shore took him a week, the cracks in "
        "the ice one night. view it in a dark room, and do not skip the "
        "lower half, that is where the fish are.", col=5, width=46)
    last_left = news.row - 1
    fl, fr = 56, 76
    frame_top = first
    # A frozen lake at dawn, two pixels to a cell.
    art = [
        "bbbbbbbbbbbbbbbbbbb",
        "bbbbbbbbwbbbbbbbbbb",
        "mmmmmmmmmmmmmmmmmmm",
        "mmmmmmmmmmmmmYYmmmm",
        "rrrrrrrrrrrrYYYYrrr",
        "rrrkkrrrrrkkkkkkrrk",
        "kkkkkkkkkkkkkkkkkkk",
        "CCCCCCCCCCCCCCCCCCC",
        "wCCCCCwwCCCCYYCwwCC",
        "cccCcccwcccccCccccc",
        "nycccccccwcccccccny",
        "ynnccccccccwcccccyn",
    ]
    colour = {'b': BLUE, 'm': MAGENTA, 'r': RED, 'Y': YELLOW, 'k': DGREY,
              'C': LCYAN, 'w': WHITE, 'c': CYAN, 'n': GREEN, 'y': BROWN}
    art = pixels_to_cells([[colour[ch] for ch in line] for line in art])
    for i, cells in enumerate(art):
        p.cells(frame_top + 1 + i, fl + 1, cells)
    box(p, frame_top, fl, fr, frame_top + len(art) + 1, RED)
    p.text(frame_top + len(art) + 2, fl + 2, 'detail, 1:8 scale', attr(DGREY))
    last_right = frame_top + len(art) + 2
    news.columns.append((first, max(last_left, last_right), fl - 1, 'up'))
    news.row = max(last_left, last_right) + 1
    news.skip()

    # ---- 04 the application program
    heading(news, 4, 'join us', MAGENTA, LMAGENTA, LCYAN)
    news.skip()
    news.prose(
        "~Mdravint~g is our way of saying: ~wwe are recruiting~g. ansi, vga, "
        "ascii, music, code, or simply a modem and a long-distance habit for "
        "spreading packs, if you make something and you want a home for it, "
        "run the program and tell us who you are.")
    news.skip()
    steps = [
        "run ~wdravint.exe~g from the directory you unpacked us into.",
        "watch the picture. it is ~Cwx~g's, all 640 by 400 of it, fading in "
        "while the screen drifts over it. press ~wesc~g when you have seen enough.",
        "fill in the form: ~walias~g, ~wabbreviation~g, ~wreal name~g, "
        "~wgender~g, ~wemail~g, and three lines on ~wwhy~g you want to join. "
        "everything is upper-cased for you, so never mind the shift key.",
        "dravint saves your answers as ~Yalias.app~g in the same directory: "
        "type the alias ~wneo~g and you get ~YNEO.app~g. keep it to eight "
        "letters, it is a dos file name after all.",
        "send us that file. upload it to our dist site, or mail it to ~Cqpx~g "
        "or ~Cwx~g (addresses under 06).",
    ]
    for i, s in enumerate(steps):
        lines = wrap(s, 66)
        p.cells(news.row, 5, parse("~M%d~m»" % (i + 1)))
        for cells in lines:
            news.line(9, cells)
    news.skip()
    news.prose(
        "we read every single application, even the ones that only say \"i "
        "wanna be elite\". we answer most of them. and no, you do not need to "
        "be good yet. ~wyou need to want to get better.")
    news.skip()

    # ---- 05 greetings, set in tab columns
    heading(news, 5, 'greetings', CYAN, LCYAN, WHITE)
    news.skip()
    news.prose("the handshakes of the month go out to, in no order at all:")
    news.skip()
    greets = [
        ("paper moth", "for the font swap. the ascii half of this pack owes you."),
        ("quiet static", "see you at the party in march, we bring the cables."),
        ("ferrous tide", "keep the vga flag flying. the dithering on your last one!"),
        ("slowmelt", "where is your pack? we are waiting. we are always waiting."),
        ("lumenfold", "welcome back from the army, and thanks for the sofa."),
        ("octavo", "your sysop still owes qpx a null-modem cable."),
    ]
    for name, note in greets:
        r = news.row
        p.text(r, 8, name, attr(LCYAN))
        for cells in wrap(note, 48, GREY):
            p.cells(news.row, 24, cells)
            news.tab_rows.add(news.row)
            news.row += 1
    news.skip()
    news.prose(
        "and to ~wgrub~g of the damp cellar, ~wmissy~g of orbital rust, the "
        "couriers who carry our packs further than we ever could, and "
        "~weveryone~g who left a message saying they liked the last one. it "
        "keeps us going, really.")
    news.skip()

    # ---- 06 contact
    heading(news, 6, 'contact', BROWN, YELLOW, LRED)
    news.skip()
    contact = [
        ("qpx", "~Cqpx@example.org", "~kcode, news, applications"),
        ("wx", "~Cwx@example.net", "~kart, logos, complaints"),
        ("dist site", "~Cftp.example.com", "~k/pub/kelwarn/incoming"),
        ("whq", "~Ythe damp cellar bbs", "~k555-0137 · 28k8 · sysop grub"),
        ("dist", "~Yorbital rust bbs", "~k555-0162 · 33k6 · sysop missy"),
    ]
    for label, where, note in contact:
        r = news.row
        dotted(news, 5, label, where, width=16, label_fg=WHITE, dot_fg=BROWN)
        p.cells(r, 46, parse(note))
    news.skip()
    news.prose(
        "applications go to either mail address, or up to the incoming "
        "directory of the dist site. art for the next pack goes to ~Cwx~g, "
        "bug reports for the programs to ~Cqpx~g, love letters to both.")
    news.skip()

    # ---- 07 closing
    heading(news, 7, 'the end', BLUE, LBLUE, LMAGENTA)
    news.skip()
    news.prose(
        "that is all for november. the december pack is already taking "
        "shape: wx has a twelve-screen piece on the go, vrex promises a tune "
        "for the new intro, and qpx is rewriting the viewer so it can show "
        "more than one file. stay warm, stay blocky, and send us your art.")
    news.skip()
    small = compose(SMALL, 'next 12.97', 1)
    scells = pixels_to_cells(shade(small, [LMAGENTA, LMAGENTA, LMAGENTA,
                                           MAGENTA, MAGENTA, BLUE]))
    top = news.row
    for row in scells:
        news.line(5, row)
    right = 5 + len(scells[0]) + 4
    p.text(top, right, 'see you there', attr(WHITE))
    p.text(top + 1, right, 'qpx · 01.11.97', attr(MAGENTA))
    p.text(top + 2, right, 'news ansi by wx', attr(DGREY))
    news.skip()

    # Closing bar: a full-width fade, then the last line of text.
    fade = []
    for c in range(WIDTH):
        d = min(c, WIDTH - 1 - c)
        ch = SHADE1 if d < 12 else SHADE2 if d < 24 else SHADE3 if d < 34 else BLOCK
        fg = DGREY if d < 12 else BLUE if d < 34 else LBLUE
        fade.append((ch, attr(fg)))
    news.line(1, fade)
    news.markup(27, "~k- ~wend of ~Cnews1197~w.klw ~k-")
    return news


# ---------------------------------------------------------------- encoding

class Encoder:
    """Writes cells as an ANSI editor would and tracks the cursor it leaves."""

    def __init__(self):
        self.out = bytearray()
        self.attr = 7
        self.col = 1
        self.row = 1

    def csi(self, s):
        self.out += b'\x1b[' + s.encode('ascii')

    def sgr_to(self, t):
        c = self.attr
        if c == t:
            return
        codes = []
        if (c & 8) and not (t & 8):
            # Only a reset takes brightness away.
            codes.append(0)
            c = 7
        elif (c & 0x80) and not (t & 0x80):
            codes.append(25)
            c &= 0x7F
        if (t & 0x80) and not (c & 0x80):
            codes.append(5)
        if (t & 8) and not (c & 8):
            codes.append(1)
        if (t >> 4) & 7 != (c >> 4) & 7:
            codes.append(40 + ANSI_DIGIT[(t >> 4) & 7])
        if t & 7 != c & 7:
            codes.append(30 + ANSI_DIGIT[t & 7])
        self.csi(';'.join(str(x) for x in codes) + 'm')
        self.attr = t

    def char(self, b):
        assert b not in (0x1A, 0x1B, 0, 8, 9, 10, 12, 13)
        self.out.append(b)
        self.col += 1
        if self.col > WIDTH:
            self.col = 1
            self.row += 1

    def newline(self):
        self.out += b'\r\n'
        self.col = 1
        self.row += 1

    def move_right(self, target, tabs=False):
        gap = target - self.col
        assert gap > 0
        if tabs:
            pos, n = self.col, 0
            while pos < 72 and (pos // 8 + 1) * 8 <= target:
                pos = (pos // 8 + 1) * 8
                n += 1
            if n and pos == target:
                self.out += b'\t' * n
                self.col = target
                return
        if gap == 1 and (self.attr & 0xF0) == 0:
            self.char(0x20)
            return
        self.csi('%dC' % gap if gap > 1 else 'C')
        self.col = target

    def span(self, cells, first, last, tabs=False):
        """Cells first..last (columns) of a row; cursor must be at first."""
        c = first
        while c <= last:
            if is_blank(cells[c - 1]):
                t = c
                while t <= last and is_blank(cells[t - 1]):
                    t += 1
                if t > last:
                    return
                self.move_right(t, tabs)
                c = t
                continue
            ch, at = cells[c - 1]
            self.sgr_to(at)
            self.char(ch)
            c += 1

    @staticmethod
    def fill_run(cells, first, last):
        """(first column, last column) of the longest run of one coloured
        blank that an ESC[K may paint, or None."""
        best = None
        c = first
        while c <= WIDTH:
            cell = cells[c - 1]
            if cell[0] != 0x20 or is_blank(cell):
                c += 1
                continue
            e = c
            while e < WIDTH and cells[e] == cell:
                e += 1
            after = cells[e:last]
            if e - c + 1 >= 4 and not any(is_blank(x) for x in after) \
                    and (best is None or e - c > best[1] - best[0]):
                best = (c, e)
            c = e + 1
        return best

    def row_out(self, cells, first=1, tabs=False):
        """One row from column first to its end, leaving the cursor on the
        next row at column 1."""
        if self.col != first:
            self.move_right(first)
        last = max((i + 1 for i, c in enumerate(cells) if not is_blank(c)), default=0)
        if last < first:
            self.newline()
            return
        # A long coloured blank run is cheaper as an erase to the end of the
        # line, as long as whatever follows it is drawn over the erase.
        run = self.fill_run(cells, first, last)
        if run:
            k, end = run
            self.span(cells, first, k - 1, tabs)
            if self.col != k:
                self.move_right(k)
            self.sgr_to(cells[k - 1][1])
            self.csi('K')
            if end == WIDTH:
                self.newline()
                return
            self.move_right(end + 1)
            first = end + 1
        row_before = self.row
        self.span(cells, first, last, tabs)
        if last < WIDTH:
            self.newline()
        else:
            assert self.row == row_before + 1 and self.col == 1


def encode(news):
    rows = [list(map(normalise, r)) for r in news.page.rows]
    enc = Encoder()
    enc.csi('0m')
    enc.csi('2J')
    blocks = {first: (first, last, split, how) for first, last, split, how in news.columns}
    r = 1
    while r <= len(rows):
        if r in blocks:
            first, last, split, how = blocks[r]
            if how == 'save':
                enc.csi('s')
            for i in range(first, last + 1):
                left = rows[i - 1][:split] + [BLANK] * (WIDTH - split)
                enc.row_out(left)
            if how == 'save':
                enc.csi('u')
            else:
                enc.csi('%dA' % (last + 1 - first))
            enc.row = first
            right_last = max(i for i in range(first, last + 1)
                             if any(not is_blank(c) for c in rows[i - 1][split:]))
            for i in range(first, right_last + 1):
                right = [BLANK] * split + rows[i - 1][split:]
                if any(not is_blank(c) for c in right):
                    enc.row_out(right, first=split + 1)
                else:
                    enc.newline()
            if right_last < last:
                enc.csi('%dB' % (last - right_last))
                enc.row = last + 1
            r = last + 1
            continue
        if r == len(rows):
            # The last row takes no line end, so that the document ends on it.
            last = max((i + 1 for i, c in enumerate(rows[r - 1]) if not is_blank(c)), default=0)
            assert last < WIDTH
            enc.span(rows[r - 1], 1, last)
            enc.csi('0m')
            enc.attr = 7
        else:
            enc.row_out(rows[r - 1], tabs=r in news.tab_rows)
        r += 1
    return bytes(enc.out), rows, enc.row


def sauce(title, author, group, date, file_size, lines):
    def field(s, n):
        b = s.encode('cp437')
        assert len(b) <= n
        return b + b' ' * (n - len(b))
    rec = (b'SAUCE' + b'00' + field(title, 35) + field(author, 20) + field(group, 20)
           + date.encode('ascii')
           + struct.pack('<IBBHHHHBB', file_size, 1, 1, WIDTH, lines, 0, 0, 0, 0)
           + b'IBM VGA'.ljust(22, b'\0'))
    assert len(rec) == 128
    return rec


def check_boxes(page):
    """Every box is closed on every row: text drawn later must not cut its edges."""
    def code(r, c):
        return page.rows[r - 1][c - 1][0] if r <= len(page.rows) else 0x20
    for top, left, right, bottom in page.boxes:
        corners = {(top, left): 0xDA, (top, right): 0xBF, (bottom, left): 0xC0, (bottom, right): 0xD9}
        for (r, c), want in corners.items():
            assert code(r, c) == want, 'box %s: corner at row %d, column %d' % ((top, left, right, bottom), r, c)
        for r in range(top + 1, bottom):
            for c in (left, right):
                assert code(r, c) == 0xB3, 'box %s: open at row %d, column %d' % ((top, left, right, bottom), r, c)


def build():
    """Returns (file bytes, intended rows of cells, line count)."""
    news = build_page()
    check_boxes(news.page)
    body, rows, end_row = encode(news)
    # The viewer reads 4096-byte blocks and a 0x1A ends only its own block:
    # if the SAUCE record ran over into another block, that tail would be
    # drawn as text. Push the marker into a fresh block when needed.
    if len(body) % 4096 > 4096 - 129:
        body += b'\0' * (4096 - len(body) % 4096)
    lines = end_row
    rec = sauce('kelwarn news november 1997', 'qpx/wx', 'kelwarn', '19971101',
                len(body), lines)
    return body + b'\x1a' + rec, rows, lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, 'news1197.klw')
    data, rows, lines = build()
    with open(path, 'wb') as f:
        f.write(data)
    print('%s: %d bytes, %d lines' % (path, len(data), lines))


if __name__ == '__main__':
    main()
