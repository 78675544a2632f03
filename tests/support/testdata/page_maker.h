#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace vimbrel::bench {

// A location page blown up to `bytes`: HTML lines short and long, Shift-JIS
// text, links to other hosts, a few near misses of the map base, and
// `mapLines` map links spread evenly. Line ends are LF, CR LF and lone CR.
// Same variant, same page. Returns how many lines hold `mapBase`.
inline std::uint64_t makePage(std::FILE* out, std::uint64_t bytes, const std::string& mapBase, int mapLines = 8,
                              std::uint32_t variant = 1) {
    std::mt19937 rng(variant);
    const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const char* const ends[] = {"\n", "\r\n", "\r"};
    const char* const words[] = {"<td>", "</td>", "<tr>", "</tr>", "<br>", "href=\"", "class=\"x\"", "lat", "lon",
                                 "35.70000", "139.76700", "&nbsp;", "<!-- -->", "table", "width=\"100%\""};
    const auto addKanji = [&](std::string& s, int n) {
        for (int i = 0; i < n; ++i) {
            if (below(3) == 0) {  // hiragana
                s += '\x82';
                s += static_cast<char>(0x9F + below(0x52));
            } else {  // kanji, trail bytes in both ranges, some of them ASCII letters or "\"
                s += static_cast<char>(0x88 + below(0x18));
                const std::uint32_t t = below(0xBC);
                s += static_cast<char>(t < 0x3F ? 0x40 + t : 0x80 + (t - 0x3F));
            }
        }
    };
    const auto addWords = [&](std::string& s, int n) {
        for (int i = 0; i < n; ++i) {
            s += words[below(std::size(words))];
            s += ' ';
        }
    };

    std::uint64_t written = 0, mapsWritten = 0, lineNo = 0;
    const std::uint64_t mapEvery = mapLines > 0 ? bytes / static_cast<std::uint64_t>(mapLines) : UINT64_MAX;
    std::uint64_t nextMapAt = mapEvery / 2;
    std::string line;
    while (written < bytes) {
        line.clear();
        ++lineNo;
        if (written >= nextMapAt && mapsWritten < static_cast<std::uint64_t>(mapLines)) {
            line = "<A HREF=\"" + mapBase + "mark/lat=" + std::to_string(30 + mapsWritten) + "/lon=135\">";
            ++mapsWritten;
            nextMapAt += mapEvery;
        } else {
            switch (below(10)) {
                case 0:  // long line, 4 to 64 KB
                    for (std::uint32_t n = 4096 + below(60 * 1024); line.size() < n;) {
                        addWords(line, 8);
                        addKanji(line, 16);
                    }
                    break;
                case 1:
                    line = "<a href=\"http://www.example.jp/index.html\">";
                    addKanji(line, 6);
                    line += "</a>";
                    break;
                case 2:  // now and then a near miss of the map base
                    line = below(10) ? "<td class=\"x\"></td>" : "<img src=\"http://127.0.0.2:8053/logo.gif\">";
                    break;
                case 3:
                case 4:
                case 5:
                    addKanji(line, 10 + below(60));
                    break;
                case 6:
                    line = "<br>";
                    break;
                default:
                    addWords(line, 3 + below(20));
                    addKanji(line, below(20));
                    break;
            }
        }
        line += ends[below(3)];
        std::fwrite(line.data(), 1, line.size(), out);
        written += line.size();
    }
    return mapsWritten;
}

}  // namespace vimbrel::bench
