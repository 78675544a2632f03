#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::service {

// One flag of a command line: "--name VALUE" or "--name=VALUE", or a switch
// that takes no value ("-h" and "--help" are the switch "help").
struct FlagArg {
    std::string name;
    std::string value;
    bool isSwitch = false;
};

// The flags of `args` in order; `switches` names those besides "help" that take no value.
// Throws Failure for an argument that is no flag and for a flag without its value.
std::vector<FlagArg> splitFlags(const std::vector<std::string>& args, std::initializer_list<std::string_view> switches);

// `text` as a whole decimal number from `low` to `high`; nothing otherwise.
std::optional<long long> numberIn(const std::string& text, long long low, long long high);

}  // namespace vimbrel::service
