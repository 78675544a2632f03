// Writes the starting corpora of the fuzz targets: small inputs that cover each
// input's structural cases, so the fuzzer starts from every branch of the
// format instead of finding them by chance. Usage: fuzz_make_corpus <fuzz/corpus>.
// Each target's folder is emptied and written anew; the output is committed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

// Owns one target's folder under the corpus root: the constructor wipes and recreates it, so files
// left from an earlier run never survive, and the destructor reports how many inputs were written.
class Corpus {
public:
    Corpus(fs::path root, const std::string& target) : dir_(std::move(root) / target) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Writes the bytes exactly as given, NULs included, because the length comes from the string
    // and not from a terminator; a repeated name replaces the earlier file but is counted again.
    void add(const std::string& name, const Bytes& bytes) {
        std::ofstream(dir_ / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ++count_;
    }
    // Runs when the corpus function returns, so each target prints one count line, in the order
    // main calls them.
    ~Corpus() { std::printf("%s: %d inputs\n", dir_.c_str(), count_); }

private:
    fs::path dir_;
    int count_ = 0;
};

// Appends the low byte first, as GIF stores 16-bit fields: 300 becomes 0x2C then 0x01.
void put16(Bytes& b, int v) {
    b += static_cast<char>(v & 0xff);
    b += static_cast<char>((v >> 8) & 0xff);
}

// ---- GIF ----------------------------------------------------------------

// LZW codes that never grow the code width: a clear code before the table
// would need a wider code, so any decoder reads them with the starting width.
Bytes lzwData(int minCodeSize, const std::vector<int>& pixels) {
    // The clear code sits just above the pixel codes and end-of-information right after it:
    // minCodeSize 2 gives clear 4 and end 5, and the table's first free entry is 6.
    const int clear = 1 << minCodeSize, eoi = clear + 1;
    int width = minCodeSize + 1;
    while ((1 << width) <= eoi) ++width;  // code sizes 0 and 1 still need room for both codes
    // After a clear code a decoder adds one table entry per code except the first, so perClear
    // pixels bring the next free entry up to (1 << width) - 2 at most, one short of the early
    // width change some decoders make. With minCodeSize 2, width 3 gives 8 - 5 - 2 = 1, a clear
    // before every pixel; minCodeSize 8 gives 512 - 257 - 2 = 253.
    const int perClear = std::max(1, (1 << width) - eoi - 2);
    Bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    // Packs codes least-significant bit first, as GIF needs. Whole bytes are flushed, so fewer
    // than 8 bits stay pending, and with a code width of at most 13 the accumulator never exceeds
    // 21 bits. Codes wider than the width are masked to it.
    const auto emit = [&](int code) {
        acc |= static_cast<std::uint32_t>(code & ((1 << width) - 1)) << bits;
        bits += width;
        while (bits >= 8) out += static_cast<char>(acc & 0xff), acc >>= 8, bits -= 8;
    };
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Emits a clear at index 0 too, so the stream always opens with one.
        if (i % perClear == 0) emit(clear);
        emit(pixels[i]);
    }
    emit(eoi);
    // Flushes the last partial byte, whose high bits stay zero.
    if (bits) out += static_cast<char>(acc & 0xff);
    return out;
}

// One extension: its label byte and the data sub-blocks written after it, each at most 255 bytes
// so its length fits the one length byte.
struct Extension {
    int label;
    std::vector<Bytes> blocks;
};

struct Frame {
    int left = 0, top = 0, width = 4, height = 3;
    bool interlace = false;
    int localTableBits = -1;  // -1: none; else 2^(bits+1) entries
    int codeSize = 2;
    std::vector<int> pixels;  // empty: a pattern of the frame's size
    // Must be at least 1, otherwise the data loop in build never advances.
    int blockSize = 255;      // data sub-block length
};

struct Gif {
    Bytes version = "GIF89a";
    int width = 4, height = 3;
    // Same encoding as Frame::localTableBits; it lands in the low three bits of the screen
    // descriptor flags, so only 0 to 7 form a valid field.
    int globalTableBits = 1;  // -1: none
    std::vector<Extension> extensions;
    std::vector<Frame> frames{Frame{}};
    bool trailer = true;
};

// The bytes and the offsets where one block ends and the next begins.
struct Built {
    Bytes bytes;
    // Each offset is the length of the output at a block's end, taken after the header, the screen
    // descriptor, each table, each sub-block and terminator, and the trailer; the last one is the
    // total size.
    std::vector<std::size_t> boundaries;
};

Bytes colourTable(int bits, int salt) {
    Bytes t;
    // 2 << bits entries of three bytes each: bits 1 gives 4 colours and 12 bytes. The salt keeps
    // local tables (salt 99) different from the global one (salt 0).
    for (int i = 0; i < (2 << bits); ++i) {
        t += static_cast<char>((i * 85 + salt) & 0xff);
        t += static_cast<char>((i * 51 + 7 * salt) & 0xff);
        t += static_cast<char>((255 - i * 37) & 0xff);
    }
    return t;
}

Built build(const Gif& g) {
    Built out;
    Bytes& b = out.bytes;
    const auto mark = [&] { out.boundaries.push_back(b.size()); };
    b += g.version;
    mark();
    put16(b, g.width);
    put16(b, g.height);
    // 0x80 marks a global table whose size field is the low bits, and 0x10 sets the
    // colour-resolution field to 1 either way.
    b += static_cast<char>(g.globalTableBits >= 0 ? 0x80 | 0x10 | g.globalTableBits : 0x10);
    b += '\0';  // background
    b += '\0';  // aspect
    mark();
    if (g.globalTableBits >= 0) b += colourTable(g.globalTableBits, 0), mark();
    for (const Extension& e : g.extensions) {
        // '!' opens an extension; every block, even an empty list, ends with a zero-length
        // sub-block.
        b += '!';
        b += static_cast<char>(e.label);
        mark();
        for (const Bytes& block : e.blocks) {
            b += static_cast<char>(block.size());
            b += block;
            mark();
        }
        b += '\0';
        mark();
    }
    for (const Frame& f : g.frames) {
        // ',' opens an image descriptor; its flag byte carries 0x80 plus the size for a local
        // table and 0x40 for interlace.
        b += ',';
        put16(b, f.left);
        put16(b, f.top);
        put16(b, f.width);
        put16(b, f.height);
        b += static_cast<char>((f.localTableBits >= 0 ? 0x80 | f.localTableBits : 0) | (f.interlace ? 0x40 : 0));
        mark();
        if (f.localTableBits >= 0) b += colourTable(f.localTableBits, 99), mark();
        // The header byte keeps f.codeSize as given, while the encoder below gets it clamped to
        // 0..12, so out-of-range sizes still produce data.
        b += static_cast<char>(f.codeSize);
        mark();
        std::vector<int> pixels = f.pixels;
        if (pixels.empty()) {
            // The default pattern uses every index the code size allows, 2 when the size is
            // outside 1..8. With code size 2 the first pixels are 0, 3, 2, 1, 0, then i = 5 gives
            // (35 + 1) % 4 = 0.
            const int colours = f.codeSize >= 1 && f.codeSize <= 8 ? 1 << f.codeSize : 2;
            for (int i = 0; i < f.width * f.height; ++i) pixels.push_back((i * 7 + i / 5) % colours);
        }
        const Bytes data = lzwData(std::clamp(f.codeSize, 0, 12), pixels);
        // Splits the code stream into sub-blocks of blockSize bytes; the last one may be shorter.
        for (std::size_t at = 0; at < data.size(); at += f.blockSize) {
            const Bytes block = data.substr(at, f.blockSize);
            b += static_cast<char>(block.size());
            b += block;
            mark();
        }
        b += '\0';
        mark();
    }
    // ';' is the trailer byte.
    if (g.trailer) b += ';', mark();
    return out;
}

// A graphic control block: flag bit 0 turns on the transparent index, then the delay in
// little-endian order and the index itself, 4 bytes in all.
Extension graphicControl(int delay = 10, int transparent = -1) {
    Bytes d;
    d += static_cast<char>(transparent >= 0 ? 1 : 0);
    put16(d, delay);
    d += static_cast<char>(transparent >= 0 ? transparent : 0);
    return {0xF9, {d}};
}
Extension comment(const Bytes& text) { return {0xFE, {text}}; }
// The length is given explicitly because the block holds NUL bytes that would end a plain literal.
Extension application() { return {0xFF, {"NETSCAPE2.0", Bytes("\x01\x00\x00", 3)}}; }
Extension plainText() { return {0x01, {Bytes(12, '\x01'), "hello"}}; }

void gifCorpus(const fs::path& root) {
    Corpus c(root, "gif_decode");
    // Cases built from Gif descriptions go into this map and are written at the end, in name
    // order; raw byte inputs are added straight away.
    std::map<std::string, Gif> cases;

    Gif plain;
    plain.extensions = {graphicControl(), comment("map"), application()};
    plain.frames[0].blockSize = 3;  // several data sub-blocks, so there are boundaries inside the codes
    cases["valid_89a"] = plain;

    Gif g87;
    g87.version = "GIF87a";
    cases["valid_87a"] = g87;

    // Cut at every block boundary, and one byte into each block.
    const Built whole = build(plain);
    // The last boundary is the whole file and is skipped. For the boundary one byte before the
    // end, cut + 1 is the full file, written again under a cut_after name.
    for (std::size_t cut : whole.boundaries) {
        if (cut >= whole.bytes.size()) continue;
        c.add("cut_at_" + std::to_string(cut), whole.bytes.substr(0, cut));
        c.add("cut_after_" + std::to_string(cut + 1), whole.bytes.substr(0, cut + 1));
    }

    Gif zeroScreen;
    zeroScreen.width = zeroScreen.height = 0;
    cases["zero_screen"] = zeroScreen;
    Gif zeroWide;
    zeroWide.width = 0;
    cases["zero_width_screen"] = zeroWide;
    Gif zeroFrame;
    zeroFrame.frames[0].width = zeroFrame.frames[0].height = 0;
    cases["zero_frame"] = zeroFrame;
    Gif zeroFrameRows;
    zeroFrameRows.frames[0].height = 0;
    cases["zero_height_frame"] = zeroFrameRows;

    // The global table gets 2^codeSize entries up to 256: code size 3 uses bits 2 and 8 colours, 0
    // and 1 both use bits 0 and 2 colours, and 9 to 12 are capped at bits 7 and 256 colours.
    for (int codeSize : {0, 1, 2, 3, 7, 8, 9, 10, 11, 12}) {
        Gif g;
        g.globalTableBits = std::clamp(codeSize - 1, 0, 7);
        g.frames[0].codeSize = codeSize;
        cases["code_size_" + std::to_string(codeSize)] = g;
    }

    Gif extensionsOnly;
    extensionsOnly.extensions = {graphicControl(), comment("only"), application(), plainText()};
    extensionsOnly.frames.clear();
    cases["extensions_only"] = extensionsOnly;
    Gif extensionsNoTrailer = extensionsOnly;
    extensionsNoTrailer.trailer = false;
    cases["extensions_only_no_trailer"] = extensionsNoTrailer;
    Gif unknownExtension;
    // 255 is the largest length a sub-block can declare.
    unknownExtension.extensions = {{0x42, {"xyz", Bytes(255, 'z')}}};
    cases["unknown_extension"] = unknownExtension;
    Gif emptyExtension;
    // No sub-blocks at all, so only the label and the terminator are written.
    emptyExtension.extensions = {{0xFE, {}}};
    cases["empty_extension"] = emptyExtension;
    Gif nothing;
    nothing.frames.clear();
    cases["header_and_trailer"] = nothing;

    Gif interlaced;
    // Eleven rows give every interlace pass at least one row: rows 0 and 8, then 4, then 2, 6 and
    // 10, then the odd rows 1 to 9.
    interlaced.width = 5, interlaced.height = 11;
    interlaced.frames[0].width = 5, interlaced.frames[0].height = 11;
    interlaced.frames[0].interlace = true;
    cases["interlaced"] = interlaced;
    Gif interlacedCut = interlaced;
    // Thirty pixels fill six rows of five, leaving five of the eleven rows without data.
    interlacedCut.frames[0].pixels.assign(5 * 6, 1);  // fewer pixels than the frame
    cases["interlaced_short"] = interlacedCut;

    Gif local;
    local.globalTableBits = -1;
    // Bits 2 gives the frame its own 8-entry table while the screen has none.
    local.frames[0].localTableBits = 2;
    cases["local_table_only"] = local;
    Gif noTable;
    noTable.globalTableBits = -1;
    cases["no_colour_table"] = noTable;
    Gif smallTable;
    smallTable.globalTableBits = 0;  // 2 colours, pixels up to 3
    cases["indices_beyond_table"] = smallTable;

    Gif offset;
    offset.width = 6, offset.height = 5;
    // The default 4 by 3 frame at (4, 3) on a 6 by 5 screen covers columns 4 to 7 and rows 3 to 5,
    // so only a 2 by 2 corner lies on the screen.
    offset.frames[0].left = 4, offset.frames[0].top = 3;
    cases["frame_partly_off_screen"] = offset;
    Gif outside = offset;
    outside.frames[0].left = 60000;
    cases["frame_off_screen"] = outside;
    Gif bigger;
    bigger.width = 2, bigger.height = 2;
    cases["frame_larger_than_screen"] = bigger;
    Gif huge;
    // The default 4 by 3 frame stays small, so only the screen size is extreme.
    huge.width = huge.height = 65535;
    cases["huge_screen"] = huge;
    Gif hugeFrame;
    hugeFrame.frames[0].width = hugeFrame.frames[0].height = 65535;
    // Four pixels against a frame of 65535 by 65535, so the data ends almost at once.
    hugeFrame.frames[0].pixels = {0, 1, 2, 3};
    cases["huge_frame"] = hugeFrame;
    Gif atBound;
    atBound.width = 8192, atBound.height = 4096;  // exactly 2^25 pixels
    atBound.frames[0].pixels = {1};
    cases["screen_at_pixel_bound"] = atBound;

    Gif twoFrames;
    twoFrames.frames.push_back(Frame{});
    twoFrames.frames[1].left = 1;
    cases["two_frames"] = twoFrames;
    Gif noTrailer;
    noTrailer.trailer = false;
    cases["no_trailer"] = noTrailer;

    Gif mapLike;
    mapLike.width = 64, mapLike.height = 32;
    mapLike.globalTableBits = 2;
    mapLike.frames[0].width = 64, mapLike.frames[0].height = 32;
    // Code size 3 with an 8-entry table: width 4 and a clear code every 16 - 9 - 2 = 5 pixels.
    mapLike.frames[0].codeSize = 3;
    cases["map_like"] = mapLike;

    for (const auto& [name, gif] : cases) c.add(name, build(gif).bytes);
    // Valid GIF87a bytes followed by text after the trailer.
    Bytes garbage = build(g87).bytes + "trailing bytes";
    c.add("trailing_garbage", garbage);
    c.add("empty", "");
    c.add("signature_only", "GIF89a");
    // The PNG file signature, another image format's opening bytes.
    c.add("not_a_gif", "\x89PNG\r\n\x1a\n");
}

// ---- line scanner --------------------------------------------------------

// Read size selector, pattern, cancel-after count, file: as fuzz_grep reads them.
Bytes grepInput(int readSize, const Bytes& pattern, int cancelAfter, const Bytes& file) {
    Bytes b;
    // Sizes up to 32 go into the low bits as size minus 1, so 7 becomes 6; larger ones also set
    // 0x8000, so 300 becomes 0x812B and 16384 becomes 0xBFFF.
    const int choice = readSize <= 32 ? readSize - 1 : 0x8000 | (readSize - 1);
    put16(b, choice);
    // A single length byte, so patterns must stay at most 255 bytes.
    b += static_cast<char>(pattern.size());
    b += pattern;
    b += static_cast<char>(cancelAfter);
    b += file;
    return b;
}

void grepCorpus(const fs::path& root) {
    Corpus c(root, "grep");
    const Bytes base = "http://127.0.0.1:8053/";
    const Bytes dotted = "http://127.0.0.1:8053/";  // its dots match any character
    const Bytes line = "<td><a href=\"http://127.0.0.1:8053/map/color=1/border=1lat=35.70000/lon=139.76700/mark=37.42200,-122.08500\">";
    // Each input pairs a read size with a layout, so line ends, matches and multi-byte characters
    // land on read edges in different places.
    c.add("page_crlf", grepInput(7, dotted, 0, "<html>\r\n" + line + "\r\n" + line + "\r\n</html>\r\n"));
    c.add("page_lf", grepInput(1, base, 0, "a\n" + line + "\nb\n"));
    c.add("page_lone_cr", grepInput(3, base, 0, "a\r" + line + "\rb\r"));
    c.add("page_mixed_ends", grepInput(2, base, 0, line + "\r\n\r" + line + "\n\n" + line));
    c.add("cr_at_read_edge", grepInput(4, "x", 0, "abcx\r\nx\r"));
    c.add("no_final_line_end", grepInput(5, base, 0, "\n\n" + line));
    c.add("twice_on_a_line", grepInput(9, base, 0, line + line + "\n"));
    c.add("other_case_host", grepInput(9, base, 0, "HTTP://127.0.0.1:8053/\n"));
    c.add("cancel_after_one", grepInput(6, base, 1, line + "\n" + line + "\n"));
    // The explicit length of 10 keeps the NUL bytes, which would otherwise end the literal after
    // one byte.
    c.add("nul_in_line", grepInput(8, "a.c", 0, Bytes("a\0c\nabc\na\0", 10) + "\n"));
    c.add("sjis_boundaries", grepInput(1, "\x82\xa0", 0, "\x81\x82\xa0\n\x82\x82\xa0\n\x82\xa0\x82\n\x9f"));
    c.add("sjis_dot", grepInput(3, "a.b", 0, "a\x88\x9f" "b\na\x88\nab\n"));
    c.add("sjis_lead_at_line_end", grepInput(2, "\x81", 0, "x\x81\nx\x81\x81\n"));
    c.add("dots_only", grepInput(1, "..", 0, "a\n\x81\x40\nab\n\n"));
    c.add("empty_pattern", grepInput(1, "", 0, "a\n\nb"));
    c.add("empty_file", grepInput(1, base, 0, ""));
    c.add("pattern_with_cr", grepInput(2, "a\rb", 0, "a\rb\n"));
    // 3000 bytes before the match and 2000 after with 300-byte reads, so one line spans many
    // reads, and the final "q" has no line end.
    c.add("long_line", grepInput(300, base, 0, Bytes(3000, 'z') + line + Bytes(2000, 'y') + "\nq"));
    c.add("large_read", grepInput(16384, dotted, 0, line + "\n"));
}

// ---- response head -------------------------------------------------------

void headCorpus(const fs::path& root) {
    Corpus c(root, "http_head");
    const std::map<std::string, Bytes> heads = {
        {"ok", "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\nGIF89a"},
        {"lf_only", "HTTP/1.0 200 OK\nServer: x\n\nbody"},
        {"status_only_then_close", "HTTP/1.0 200 OK\r\n"},
        {"no_blank_line", "HTTP/1.0 200 OK\r\nServer: x\r\n"},
        {"no_status_line", "\r\n\r\nbody"},
        {"negative_status", "HTTP/1.0 -12 OK\r\n\r\n"},
        {"letters_status", "HTTP/1.0 abc\r\n\r\n"},
        {"ten_digit_status", "HTTP/1.0 2000000000 OK\r\n\r\n"},
        {"not_found", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno\n"},
        {"redirect", "HTTP/1.0 302 Found\r\nLocation: http://x/\r\n\r\n"},
        {"spaces", "  HTTP/1.0    299   x\r\n\r\n"},
        {"nul_in_header", Bytes("HTTP/1.0 200 OK\r\nX: a\0b\r\n\r\nbody", 30)},
        {"lone_cr_in_header", "HTTP/1.0 200 OK\r\nX: a\rb\r\n\r\nbody"},
        {"blank_line_is_cr_only", "HTTP/1.0 200 OK\r\n\r\r\n\r\nrest"},
        {"empty", ""},
        {"body_has_blank_lines", "HTTP/1.0 200 OK\r\n\r\n\r\n\r\nx\r\n\r\n"},
        {"content_length", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nGIF8"},
        {"content_length_twice", "HTTP/1.0 200 OK\r\ncontent-length:\t4 \r\nCONTENT-LENGTH: 5\r\n\r\nGIF89"},
        {"content_length_bad", "HTTP/1.0 200 OK\r\nContent-Length: 4x\r\n\r\n"},
        {"content_length_huge", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n"},
        {"no_content", "HTTP/1.0 204 No Content\r\nContent-Length: 4\r\n\r\n"},
    };
    // Every head is prefixed by one byte that changes per entry in map order: 0, 37, 74, and for
    // the entry at index 20 the value 740, stored as 740 mod 256 = 228.
    int salt = 0;
    for (const auto& [name, head] : heads) c.add(name, Bytes(1, static_cast<char>(salt++ * 37)) + head);
}

// ---- URL, proxy port, map link ------------------------------------------

void urlCorpus(const fs::path& root) {
    Corpus c(root, "url");
    const std::map<std::string, Bytes> urls = {
        {"location", "http://127.0.0.1:8053/cgi-bin/ip2ll?name=www.example.com"},
        {"map", "http://127.0.0.1:8053/map/color=1/border=1lat=35.70000/lon=139.76700/mark=37.42200,-122.08500/proj=rect/format=.gif"},
        {"no_port", "http://example.com/x"},
        {"no_path", "http://example.com"},
        {"empty_port", "http://example.com:/x"},
        {"big_port", "http://h:99999999999/x"},
        {"port_65535", "http://h:65535/"},
        {"port_65536", "http://h:65536/"},
        {"letters_port", "http://h:8a/"},
        {"two_colons", "http://[::1]:80/x"},
        {"one_slash", "http:/x"},
        {"no_slash", "nothing"},
        {"long_path", "http://h/" + Bytes(400, 'p')},
        {"empty", ""},
    };
    // Written as they are, with no selector bytes in front.
    for (const auto& [name, url] : urls) c.add(name, url);
}

void strToIntCorpus(const fs::path& root) {
    Corpus c(root, "str_to_int");
    // Cases sit on the edges of the signed 32-bit range in decimal and hex. "leading_zeros" is 12
    // zeros before 2147483647 and still fits once the zeros are dropped, "-$80000000" is exactly
    // the minimum, "$FFFFFFFF" is 4294967295 and too large, and "\t80" fails because only spaces
    // may lead.
    const std::map<std::string, Bytes> texts = {
        {"port", "8080"},          {"spaces", "   80"},         {"plus", "+1"},
        {"minus", "-1"},           {"dollar", "$1F"},           {"x", "x10"},
        {"X", "X10"},              {"0x", "0xff"},              {"0X", "0XFF"},
        {"max", "2147483647"},     {"over_max", "2147483648"},  {"min", "-2147483648"},
        {"under_min", "-2147483649"}, {"hex_max", "$7FFFFFFF"}, {"hex_min", "-$80000000"},
        {"hex_over", "$FFFFFFFF"}, {"leading_zeros", "0000000000002147483647"},
        {"trailing", "80 "},       {"empty", ""},               {"sign_only", "-"},
        {"prefix_only", "0x"},     {"tab", "\t80"},             {"sign_after_prefix", "$-1"},
        {"nul", Bytes("8\0", 2)},
    };
    for (const auto& [name, text] : texts) c.add(name, text);
}

void mapLinkCorpus(const fs::path& root) {
    Corpus c(root, "map_link");
    const Bytes base = "http://127.0.0.1:8053/";
    // One length byte, then the base, then the line: the base must stay at most 255 bytes, and an
    // empty base gives a 0 length byte.
    const auto input = [&](const Bytes& b, const Bytes& line) { return Bytes(1, static_cast<char>(b.size())) + b + line; };
    c.add("service_line", input(base, "<td><a href=\"" + base +
                                          "map/color=1/border=1lat=35.70000/lon=139.76700/mark=37.42200,-122.08500\">"));
    c.add("no_mark", input(base, "<a href=\"" + base + "\">x"));
    c.add("mark_twice", input(base, base + "/mark=1,2/mark=3,4\">"));
    c.add("mark_at_end", input(base, base + "/mark"));
    c.add("short_line", input(base, "x"));
    c.add("empty_line", input(base, ""));
    c.add("empty_base", input("", "/mark=1,2\">"));
}

// ---- the bundled service -------------------------------------------------

void mapRequestCorpus(const fs::path& root) {
    Corpus c(root, "map_request");
    const std::map<std::string, Bytes> requests = {
        {"tool_link", "color=1/border=1lat=35.70000/lon=139.76700/mark=37.42200,-122.08500/proj=rect/format=.gif"},
        {"marks", "lon=0/mark=35.1,139.2;-33.9,151.2;90,180;-90,-180"},
        {"glued_keys", "color=0border=0lat=-1.5lon=-179.9"},
        {"empty_segments", "//color=1///"},
        {"empty", ""},
        {"repeated_key", "lat=1/lat=2"},
        {"unknown_key", "zoom=3"},
        {"no_value", "mark"},
        {"bad_number", "lat=1e5"},
        {"out_of_range", "lon=180.0001"},
        {"signs", "lat=+.5/lon=-0."},
        {"long_number", "lat=" + Bytes(40, '1')},
        {"mark_without_comma", "mark=1;2,3"},
        {"empty_mark", "mark=;"},
        {"bad_proj", "proj=merc/format=.png"},
        {"many_marks", [] {
             // One mark then 64 more, 65 in all and 264 bytes, built by a lambda run in place so
             // the map stays a single initializer.
             Bytes m = "mark=0,0";
             for (int i = 0; i < 64; ++i) m += ";1,1";
             return m;
         }()},
    };
    for (const auto& [name, r] : requests) c.add(name, r);
}

void atlasCorpus(const fs::path& root) {
    Corpus c(root, "atlas");
    // A TopoJSON topology with one closed arc of five points used by one polygon.
    const Bytes square = R"({"type":"Topology","arcs":[[[0,0],[20,0],[20,20],[0,20],[0,0]]],)"
                         R"("objects":{"countries":{"type":"GeometryCollection","geometries":[{"type":"Polygon","arcs":[[0]]}]}}})";
    c.add("square", square);
    // With the transform, a quantized point maps to scale times value plus translate, and later
    // points of an arc are deltas: the first point (20000, 9000) becomes (20, 0), and the delta
    // (0, 2000) moves it to (20, 20). Arc index -1 is arc 0 reversed, the one's complement of 0.
    c.add("quantized_two_countries",
          R"({"type":"Topology","transform":{"scale":[0.01,0.01],"translate":[-180,-90]},)"
          R"("arcs":[[[20000,9000],[0,2000]],[[20000,11000],[-2000,0],[0,-2000],[2000,0]],[[20000,9000],[2000,0],[0,2000],[-2000,0]]],)"
          R"("objects":{"countries":{"type":"GeometryCollection","geometries":[)"
          R"({"type":"Polygon","arcs":[[0,1]]},{"type":"MultiPolygon","arcs":[[[2,-1]]]}]},)"
          R"("land":{"type":"GeometryCollection","geometries":[{"type":"Polygon","arcs":[[1,2]]}]}}})");
    // Two squares, one touching longitude 180 and one touching -180, meeting across the
    // antimeridian.
    c.add("across_antimeridian",
          R"({"type":"Topology","arcs":[[[170,-10],[180,-10],[180,-20],[170,-20],[170,-10]],[[-180,-10],[-170,-10],[-170,-20],[-180,-20],[-180,-10]]],)"
          R"("objects":{"land":{"type":"GeometryCollection","geometries":[{"type":"Polygon","arcs":[[0]]},{"type":"Polygon","arcs":[[1]]}]}}})");
    // The ring runs from longitude -180 to 180 without returning to its first point, bounding the
    // area around a pole.
    c.add("polar_cap",
          R"({"type":"Topology","arcs":[[[-180,-80],[-90,-85],[0,-80],[90,-85],[180,-80]]],)"
          R"("objects":{"land":{"type":"Polygon","arcs":[[0]]}}})");
    c.add("reversed_arc", R"({"type":"Topology","arcs":[[[0,0],[10,0],[10,10],[0,0]]],"objects":{"land":{"type":"Polygon","arcs":[[-1]]}}})");
    // Index 3 refers to an arc while the arc list is empty.
    c.add("arc_out_of_range", R"({"type":"Topology","arcs":[],"objects":{"land":{"type":"Polygon","arcs":[[3]]}}})");
    c.add("points_and_nulls",
          R"({"type":"Topology","arcs":[],"objects":{"countries":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]},{"type":null}]}}})");
    c.add("no_objects", R"({"type":"Topology","arcs":[]})");
    c.add("not_topology", R"({"type":"FeatureCollection","features":[]})");
    c.add("not_json", R"({"type":)");
    c.add("empty", "");
    // Coordinates of 1e300 are valid JSON numbers far outside any map range.
    c.add("big_coordinates", R"({"type":"Topology","arcs":[[[0,0],[1e300,0],[0,1e300],[0,0]]],"objects":{"land":{"type":"Polygon","arcs":[[0]]}}})");
}

void serviceRequestCorpus(const fs::path& root) {
    Corpus c(root, "service_request");
    // Starts with the line end that closes the request line it is appended to, and ends with the
    // blank line that closes the head.
    const Bytes tool = "\r\nHost: 127.0.0.1\r\nAccept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
                       "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
                       "Content-type: application/x-www-form-urlencoded\r\n\r\n";
    c.add("tool_location", "GET /cgi-bin/ip2ll?name=example.com HTTP/1.0" + tool);
    c.add("tool_map", "GET /map/color=1/border=1lat=35.70000/lon=139.76700/mark=37.42200,-122.08500/proj=rect/format=.gif HTTP/1.0" + tool);
    c.add("proxy_form", "GET http://127.0.0.1:8053/cgi-bin/ip2ll?name=8.8.8.8 HTTP/1.0\r\nProxy-Connection: Keep-Alive" + tool);
    c.add("name_with_spaces", "GET /cgi-bin/ip2ll?name=a b c HTTP/1.0\r\n\r\n");
    c.add("percent_name", "GET /cgi-bin/ip2ll?x=1&name=%5B%3A%3A1%5D&name=y HTTP/1.1\r\nHost: h\r\n\r\n");
    c.add("no_name", "GET /cgi-bin/ip2ll HTTP/1.1\r\nHost: h\r\n\r\n");
    // Two requests on one connection, the second after the first's blank line.
    c.add("index", "GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\nGET /map HTTP/1.1\r\nHost: h\r\n\r\n");
    c.add("head_method", "HEAD /map/lon=10 HTTP/1.1\r\nHost: h\r\n\r\n");
    c.add("post_with_body", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc");
    c.add("chunked", "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    c.add("http2", "GET / HTTP/2.0\r\n\r\n");
    c.add("garbage", "\x16\x03\x01\x02\x00\x01");
    c.add("cut_head", "GET / HTTP/1.1\r\nHost:");
    c.add("not_found", "GET /favicon.ico HTTP/1.0\r\n\r\n");
    c.add("bad_map", "GET /map/zoom=1 HTTP/1.0\r\n\r\n");
    // The length of 41 covers the whole request: without it the literal would stop at the NUL
    // after 26 bytes.
    c.add("control_bytes_target", Bytes("GET /cgi-bin/ip2ll?name=\x01\x7f\0x HTTP/1.0\r\n\r\n", 41));
}

}  // namespace

// Needs exactly one argument, the corpus root; anything else exits with status 2 before touching
// the disk.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <fuzz/corpus>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    // Each call empties and rewrites only its own target's folder, so the order here only sets the
    // order of the printed counts.
    gifCorpus(root);
    grepCorpus(root);
    headCorpus(root);
    urlCorpus(root);
    strToIntCorpus(root);
    mapLinkCorpus(root);
    mapRequestCorpus(root);
    atlasCorpus(root);
    serviceRequestCorpus(root);
    return 0;
}
