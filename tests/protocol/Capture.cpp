/*
 * Turns segments of known bytes into rows of field values by way of files in the current
 * directory. A hex dump becomes a capture through text2pcap, tshark prints the wanted fields as
 * text, and that text is split back into packets, fields and occurrences. Each step reads what the
 * step before it wrote, so their order is fixed. A run's files share one name, and a second run
 * under that name overwrites them.
 */
#include "Capture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Capture {
namespace {

// Separates the occurrences of a field; no value the tests compare holds it.
constexpr char Aggregator = '\x1f';

// Keeps the shell from splitting a path at blanks; the text itself must hold no single quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

void Run(const std::string& command, const std::string& what) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error(what + " failed: " + command);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty string, just like an empty file.
    text << in.rdbuf();
    return text.str();
}

// Gives one part more than there are separators, so empty cells keep their place: "a", tab, tab,
// "b" gives "a", "" and "b".
std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// text2pcap's input: a direction line, then offset and hex bytes, 16 a line.
// text2pcap keeps the ports as given for "I" and swaps them for "O".
void WriteHexDump(const std::string& path, const std::vector<Segment>& segments) {
    std::ofstream out(path);
    char piece[32];
    for (const Segment& segment : segments) {
        out << (segment.toService ? "I\n" : "O\n");
        for (std::size_t at = 0; at < segment.bytes.size(); ++at) {
            if (at % 16 == 0) {
                std::snprintf(piece, sizeof piece, "%s%06zx", at == 0 ? "" : "\n", at);
                out << piece;
            }
            std::snprintf(piece, sizeof piece, " %02x", segment.bytes[at]);
            out << piece;
        }
        out << '\n';
    }
}

}  // namespace

std::string MissingTools() {
    if (std::string(OSTRILAN_TSHARK).empty()) return "tshark was not found when the build was configured";
    if (std::string(OSTRILAN_TEXT2PCAP).empty()) return "text2pcap was not found when the build was configured";
    if (std::system((Quoted(OSTRILAN_TSHARK) + " -v > tshark-version.txt 2>&1").c_str()) != 0)
        return "tshark -v failed";
    if (ReadFile("tshark-version.txt").find("with Lua") == std::string::npos) return "tshark is built without Lua";
    return {};
}

Rows Dissect(const std::string& name, const std::vector<Segment>& segments, const std::vector<std::string>& fields) {
    WriteHexDump(name + ".txt", segments);
    Run(Quoted(OSTRILAN_TEXT2PCAP) + " -q -D -T 40000,8889 -4 127.0.0.1,127.0.0.1 " + name + ".txt " + name +
            ".pcap 2> " + name + ".text2pcap.err",
        "text2pcap");
    std::string command = Quoted(OSTRILAN_TSHARK) + " -n -r " + name +
                          ".pcap -X lua_script:" + Quoted(OSTRILAN_DISSECTOR) +
                          " -T fields -E occurrence=a -E 'aggregator=" + Aggregator + "'";
    for (const std::string& field : fields) command += " -e " + field;
    Run(command + " > " + name + ".fields 2> " + name + ".tshark.err", "tshark");
    // A Lua error shows in the packets' tree but also on standard error.
    const std::string errors = ReadFile(name + ".tshark.err");
    if (errors.find("Lua") != std::string::npos) throw std::runtime_error("tshark reports: " + errors);

    Rows rows;
    std::istringstream lines(ReadFile(name + ".fields"));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::vector<std::string>> row;
        for (const std::string& cell : SplitOn(line, '\t')) {
            // A field the packet lacks becomes an empty list, not a list with one empty text.
            row.push_back(cell.empty() ? std::vector<std::string>{} : SplitOn(cell, Aggregator));
        }
        // Pads short rows, so that Column can index each row by any requested field.
        row.resize(fields.size());
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> Column(const Rows& rows, std::size_t index) {
    std::vector<std::string> values;
    for (const auto& row : rows) values.insert(values.end(), row[index].begin(), row[index].end());
    return values;
}

}  // namespace Capture
