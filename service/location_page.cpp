#include "service/location_page.h"

#include <cstdio>

namespace vimbrel::service {

std::string escapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'' || c == '/' || c == '\\')
            out += "&#" + std::to_string(c) + ";";
        else
            out += ch;
    }
    return out;
}

std::string markParameter(double lat, double lon) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "mark=%.5f,%.5f", lat, lon);
    return buf;
}

namespace {

std::string degrees(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.5f", v);
    return buf;
}

std::string cell(const std::string& text) {
    return "<td>" + (text.empty() ? std::string("-") : escapeHtml(text)) + "</td>";
}

}  // namespace

std::string locationPage(const LocationReport& report, const std::string& mapBase) {
    const std::string name = escapeHtml(report.name);
    std::string page;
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
            page += "map</a></td></tr>\n";
        }
        page += "</table>\n";
    }
    if (!report.databases.empty()) {
        page += "<p>Location data:";
        for (std::size_t i = 0; i < report.databases.size(); ++i) {
            const DatabaseInfo& d = report.databases[i];
            page += (i ? ", " : " ") + escapeHtml(d.file) + " (" + escapeHtml(d.type) + ", built " + escapeHtml(d.date) + ")";
        }
        page += "</p>\n";
    }
    page += "<p><a href=\"" + std::string(kAttributionLink) + "\">" + kAttribution + "</a></p>\n";
    page += "</body>\n";
    page += "</html>\n";
    return page;
}

}  // namespace vimbrel::service
