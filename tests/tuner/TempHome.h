#pragma once
// A temporary KRTUNER_HOME for one test, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

class TempHome {
  public:
    TempHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "krt-tuner-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        const char* old = std::getenv("KRTUNER_HOME");
        if (old) previous_ = old;
        hadPrevious_ = old != nullptr;
        setenv("KRTUNER_HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        if (hadPrevious_)
            setenv("KRTUNER_HOME", previous_.c_str(), 1);
        else
            unsetenv("KRTUNER_HOME");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};
