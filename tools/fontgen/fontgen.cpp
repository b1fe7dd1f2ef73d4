// fontgen: builds the program's glyph font data at build time.
//
// The code point table is printable ASCII followed by GB 2312 in the standard's order (rows
// 0xA1-0xF7, cells 0xA1-0xFE, unassigned positions skipped), converted through the C
// library's iconv, with the fixed choices for the positions where GB 2312 tables disagree.
// Each character is rasterised with FreeType from a CJK outline font into an 18 x 35 (ASCII)
// or 29 x 35 cell, ink 0 or 255, all sharing one baseline, and the cells are run-length coded
// into the layout that the program's font decoder reads.
//
// usage: fontgen FONT_FILE OUTPUT_FILE
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

constexpr int kGlyphCount = 7540;
constexpr int kNarrowCount = 95;
constexpr int kNarrowWidth = 18;
constexpr int kWideWidth = 29;
constexpr int kHeight = 35;
constexpr int kGb2312Count = 7445;

// Cell row of the shared baseline: leaves room for descenders above the cell's last two
// lines, which fall into the next text row on screen.
constexpr int kBaselineRow = 27;
constexpr int kLatinPixelSize = 29;
constexpr int kCjkPixelSize = 27;
// Grey levels at or above this become ink: a little bolder than the outline's centre, which
// keeps thin strokes of dense characters from breaking up.
constexpr int kInkThreshold = 96;

struct Override {
    unsigned gb;
    uint32_t code_point;
};
// GB 2312 positions whose Unicode mapping differs between conversion tables.
const Override kOverrides[] = {
    {0xA1A4, 0x30FB}, {0xA1AA, 0x2015}, {0xA1AB, 0xFF5E}, {0xA1E9, 0xFFE0},
    {0xA1EA, 0xFFE1}, {0xA3A4, 0xFFE5}, {0xA3FE, 0xFFE3},
};

int gb2312_to_unicode(iconv_t cd, unsigned gb, uint32_t *out) {
    for (const Override &o : kOverrides) {
        if (o.gb == gb) {
            *out = o.code_point;
            return 0;
        }
    }
    char in[2] = {(char)(gb >> 8), (char)(gb & 0xFF)};
    unsigned char outbuf[8];
    char *inp = in, *outp = reinterpret_cast<char *>(outbuf);
    size_t inleft = 2, outleft = sizeof outbuf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == (size_t)-1 || inleft != 0 ||
        sizeof outbuf - outleft != 4)
        return -1;
    *out = outbuf[0] | outbuf[1] << 8 | outbuf[2] << 16 | (uint32_t)outbuf[3] << 24;
    return 0;
}

int build_code_points(std::vector<uint32_t> &cps) {
    for (uint32_t c = 0x20; c <= 0x7E; c++) cps.push_back(c);
    iconv_t cd = iconv_open("UTF-32LE", "GB2312");
    if (cd == (iconv_t)-1) {
        perror("fontgen: iconv_open GB2312");
        return -1;
    }
    for (unsigned row = 0xA1; row <= 0xF7; row++) {
        for (unsigned cell = 0xA1; cell <= 0xFE; cell++) {
            uint32_t cp;
            if (gb2312_to_unicode(cd, row << 8 | cell, &cp) == 0) cps.push_back(cp);
        }
    }
    iconv_close(cd);
    if (cps.size() != kNarrowCount + kGb2312Count) {
        fprintf(stderr, "fontgen: %zu GB 2312 characters converted, %d expected\n",
                cps.size() - kNarrowCount, kGb2312Count);
        return -1;
    }
    std::vector<uint32_t> sorted(cps);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        fprintf(stderr, "fontgen: the code point table holds a character twice\n");
        return -1;
    }
    return 0;
}

// Renders one character into a zeroed cell of `width` x kHeight, centred on its advance.
// Returns 1 when the font has the character, 0 when it leaves the cell blank.
int render_cell(FT_Face face, uint32_t cp, int width, uint8_t *cell) {
    FT_UInt index = FT_Get_Char_Index(face, cp);
    if (index == 0) return 0;
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) return 0;
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return 0;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap &bm = g->bitmap;
    int advance = (int)((g->advance.x + 32) >> 6);
    int left = (width - advance) / 2 + g->bitmap_left;
    // A glyph wider than its advance (or the cell) is centred on its ink instead.
    if (left < 0 || left + (int)bm.width > width) left = (width - (int)bm.width) / 2;
    int top = kBaselineRow - g->bitmap_top;
    for (unsigned r = 0; r < bm.rows; r++) {
        int y = top + (int)r;
        if (y < 0 || y >= kHeight) continue;
        const uint8_t *src = bm.buffer + (ptrdiff_t)r * bm.pitch;
        for (unsigned c = 0; c < bm.width; c++) {
            int x = left + (int)c;
            if (x < 0 || x >= width) continue;
            if (src[c] >= kInkThreshold) cell[y * width + x] = 255;
        }
    }
    return 1;
}

struct RunWriter {
    std::vector<uint8_t> &out;
    int ink = -1;
    int length = 0;
    void pixel(int value) {
        if (value == ink && length < 127) {
            length++;
            return;
        }
        flush();
        ink = value;
        length = 1;
    }
    void flush() {
        if (length > 0) out.push_back((uint8_t)((ink ? 0x80 : 0) | length));
        length = 0;
    }
};

void put_u32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fontgen FONT_FILE OUTPUT_FILE\n");
        return 2;
    }
    std::vector<uint32_t> cps;
    if (build_code_points(cps) != 0) return 1;

    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) != 0) {
        fprintf(stderr, "fontgen: cannot start FreeType\n");
        return 1;
    }
    // Face 1 of a collection is the monospaced variant where there is one: even Latin cells.
    if (FT_New_Face(lib, argv[1], 1, &face) != 0 && FT_New_Face(lib, argv[1], 0, &face) != 0) {
        fprintf(stderr, "fontgen: cannot open font %s\n", argv[1]);
        return 1;
    }

    std::vector<uint8_t> out;
    put_u32(out, kGlyphCount);
    put_u32(out, kNarrowWidth);
    put_u32(out, kHeight);
    put_u32(out, kWideWidth);
    put_u32(out, kHeight);
    for (uint32_t cp : cps) put_u32(out, cp);

    RunWriter runs{out};
    std::vector<uint8_t> cell(kWideWidth * kHeight);
    int missing = 0;
    for (int i = 0; i < kGlyphCount; i++) {
        bool narrow = i < kNarrowCount;
        int width = narrow ? kNarrowWidth : kWideWidth;
        FT_Set_Pixel_Sizes(face, 0, narrow ? kLatinPixelSize : kCjkPixelSize);
        std::fill(cell.begin(), cell.end(), 0);
        if (cps[i] != 0x20 && !render_cell(face, cps[i], width, cell.data())) missing++;
        for (int p = 0; p < width * kHeight; p++) runs.pixel(cell[p]);
    }
    runs.flush();
    out.push_back(0);
    if (missing) fprintf(stderr, "fontgen: %d characters missing from %s\n", missing, argv[1]);

    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    std::string tmp = std::string(argv[2]) + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0 ||
        rename(tmp.c_str(), argv[2]) != 0) {
        fprintf(stderr, "fontgen: cannot write %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    return 0;
}
