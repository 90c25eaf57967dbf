#include "apps/krtuner-cli/Args.h"

#include <algorithm>

#include "platform/NumberText.h"

namespace cli {

Args::Args(int argc, char** argv, std::vector<std::string> valueOptions,
           std::vector<std::string> flags) {
    auto contains = [](const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    bool onlyPositional = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (onlyPositional || a.size() < 2 || a[0] != '-' || (a[1] != '-' && a != "-h")) {
            positional_.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        if (a == "-h") a = "--help";
        std::string name = a.substr(2), value;
        bool hasValue = false;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (contains(flags, name) || name == "help") {
            if (hasValue && error_.empty()) error_ = "option --" + name + " takes no value";
            flagsSeen_.push_back(name);
        } else if (contains(valueOptions, name)) {
            if (!hasValue) {
                if (i + 1 >= argc) {
                    if (error_.empty()) error_ = "option --" + name + " needs a value";
                    continue;
                }
                value = argv[++i];
            }
            values_.emplace_back(name, value);
        } else if (error_.empty()) {
            error_ = "unknown option --" + name;
        }
    }
}

bool Args::has(const std::string& name) const {
    if (std::find(flagsSeen_.begin(), flagsSeen_.end(), name) != flagsSeen_.end()) return true;
    for (const auto& [n, v] : values_)
        if (n == name) return true;
    return false;
}

std::optional<std::string> Args::value(const std::string& name) const {
    std::optional<std::string> out;
    for (const auto& [n, v] : values_)
        if (n == name) out = v;  // the last one wins
    return out;
}

std::optional<double> Args::number(const std::string& name) {
    auto text = value(name);
    if (!text) return std::nullopt;
    auto v = krt::parseWholeDouble(*text);
    if (!v && error_.empty()) error_ = "option --" + name + ": '" + *text + "' is not a number";
    return v;
}

}  // namespace cli
