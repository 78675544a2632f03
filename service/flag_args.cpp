/*
 * Splits command-line arguments into named flags and values, and reads whole numbers within
 * bounds.
 */
#include "service/flag_args.h"

#include <algorithm>
#include <charconv>

#include "platform/failure.h"

namespace vimbrel::service {

std::vector<FlagArg> splitFlags(const std::vector<std::string>& args, std::initializer_list<std::string_view> switches) {
    std::vector<FlagArg> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            out.push_back({"help", {}, true});
            continue;
        }
        // Any other single-dash argument, such as "-x", is rejected here.
        if (arg.rfind("--", 0) != 0) throw Failure("unexpected argument \"" + arg + "\"");
        std::string flag = arg.substr(2), value;
        // The match is on the whole text after "--". So "--sw=1" is not the switch sw; it becomes
        // flag sw with value "1".
        if (std::find(switches.begin(), switches.end(), flag) != switches.end()) {
            out.push_back({std::move(flag), {}, true});
            continue;
        }
        if (std::size_t eq = flag.find('='); eq != std::string::npos) {
            value = flag.substr(eq + 1);
            flag.resize(eq);
        } else {
            // The next argument is taken as the value even if it starts with "--". For example,
            // "--port --help" gives port the value "--help".
            if (i + 1 >= args.size()) throw Failure("--" + flag + " needs a value");
            value = args[++i];
        }
        out.push_back({std::move(flag), std::move(value), false});
    }
    return out;
}

std::optional<long long> numberIn(const std::string& text, long long low, long long high) {
    long long v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // A leading "+", surrounding spaces, trailing text such as "12x", and values beyond long long
    // all fail here.
    if (ec != std::errc() || p != text.data() + text.size() || v < low || v > high) return std::nullopt;
    return v;
}

}  // namespace vimbrel::service
