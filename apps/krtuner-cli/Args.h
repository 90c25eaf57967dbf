#pragma once
// Small command-line reader shared by the sub-commands: options may come before
// or after positional arguments; "--name value" and "--name=value" both work.

#include <optional>
#include <string>
#include <vector>

namespace cli {

class Args {
public:
    // `valueOptions` take a value, `flags` do not ("--json"). Unknown options
    // and missing values are reported by error().
    Args(int argc, char** argv, std::vector<std::string> valueOptions,
         std::vector<std::string> flags);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    bool has(const std::string& name) const;
    std::optional<std::string> value(const std::string& name) const;
    // Parses a number option; sets error() when the text is not a number.
    std::optional<double> number(const std::string& name);
    const std::vector<std::string>& positional() const { return positional_; }

private:
    std::vector<std::pair<std::string, std::string>> values_;
    std::vector<std::string> flagsSeen_;
    std::vector<std::string> positional_;
    std::string error_;
};

}  // namespace cli
