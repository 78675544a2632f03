/*
 * Builds the HTML page for one location request: a title and heading from the escaped name, a
 * table with one row per address, the list of databases and the attribution link. All text from
 * the request or the databases passes through escapeHtml. appendDegrees writes coordinates with
 * five fixed decimals and serves both the table cells and markParameter, so a row's figures and
 * its map link agree.
 */
#include "service/location_page.h"

#include <charconv>

namespace vimbrel::service {

std::string escapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Each control byte, DEL and each listed markup character become a decimal character
        // reference, e.g. '<' becomes &#60; and '/' becomes &#47;; bytes 0x80 and above pass
        // through unchanged, so UTF-8 sequences stay whole.
        if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'' || c == '/' || c == '\\')
            out += "&#" + std::to_string(c) + ";";
        else
            out += ch;
    }
    return out;
}

namespace {

// As printf's "%.5f" writes it, without printf's cost on every page.
void appendDegrees(std::string& out, double v) {
    char buf[400];  // room for any double in fixed notation
    // Fixed notation with precision 5 rounds and pads, e.g. -122.0849 becomes "-122.08490".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 5);
    out.append(buf, end);
}

std::string degrees(double v) {
    std::string out;
    appendDegrees(out, v);
    return out;
}

}  // namespace

std::string markParameter(double lat, double lon) {
    std::string out = "mark=";
    appendDegrees(out, lat);
    out += ',';
    appendDegrees(out, lon);
    return out;
}

namespace {

std::string cell(const std::string& text) {
    // Empty text shows as "-" so no cell is blank.
    return "<td>" + (text.empty() ? std::string("-") : escapeHtml(text)) + "</td>";
}

}  // namespace

std::string locationPage(const LocationReport& report, const std::string& mapBase) {
    const std::string name = escapeHtml(report.name);
    std::string page;
    page.reserve(1024);
    page += "<!DOCTYPE html>\n";
    page += "<html lang=\"en\">\n";
    page += "<head>\n";
    page += "<meta charset=\"utf-8\">\n";
    page += "<title>Location of " + name + "</title>\n";
    page += "</head>\n";
    page += "<body>\n";
    page += "<h1>Location of " + name + "</h1>\n";
    if (!report.problem.empty()) page += "<p>" + escapeHtml(report.problem) + "</p>\n";
    if (!report.addresses.empty()) {
        page += "<table border=\"1\">\n";
        page += "<tr><th>Address</th><th>City</th><th>Region</th><th>Country</th><th>Latitude</th><th>Longitude</th>"
                "<th>Map</th></tr>\n";
        for (const AddressReport& a : report.addresses) {
            page += "<tr>" + cell(a.address.text());
            // Coordinates and a map link are written only for an address with no problem and a
            // place holding both latitude and longitude; any other gets one cell spanning the six
            // remaining columns.
            if (!a.problem.empty() || !a.place || !a.place->latitude || !a.place->longitude) {
                std::string why = a.problem.empty() ? "the location database has no coordinates for it" : a.problem;
                page += "<td colspan=\"6\">not located: " + escapeHtml(why) + "</td></tr>\n";
                continue;
            }
            const Place& p = *a.place;
            page += cell(p.city) + cell(p.region) + cell(p.country) + cell(degrees(*p.latitude)) +
                    cell(degrees(*p.longitude));
            // The tool takes this line from "/mark" on, less its last two characters.
            page += "<td><a href=\"" + mapBase + kPageMapPath + markParameter(*p.latitude, *p.longitude) + "\">\n";
            // The link text goes on its own line, so the line above ends with the closing quote
            // and '>' of the href.
            page += "map</a></td></tr>\n";
        }
        page += "</table>\n";
    }
    if (!report.databases.empty()) {
        page += "<p>Location data:";
        for (std::size_t i = 0; i < report.databases.size(); ++i) {
            const DatabaseInfo& d = report.databases[i];
            // A space before the first entry and a comma before each later one: "Location data: a
            // (t, built d), b (t, built d)".
            page += (i ? ", " : " ") + escapeHtml(d.file) + " (" + escapeHtml(d.type) + ", built " + escapeHtml(d.date) + ")";
        }
        page += "</p>\n";
    }
    // The attribution constants are written as they stand, without escaping.
    page += "<p><a href=\"" + std::string(kAttributionLink) + "\">" + kAttribution + "</a></p>\n";
    page += "</body>\n";
    page += "</html>\n";
    return page;
}

}  // namespace vimbrel::service
