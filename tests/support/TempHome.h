// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// A private KRTUNER_HOME in a fresh temporary folder for one test.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class TempHome {
  public:
    TempHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "krt-home-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        const char* old = std::getenv("KRTUNER_HOME");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        setenv("KRTUNER_HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        if (hadOld_)
            setenv("KRTUNER_HOME", old_.c_str(), 1);
        else
            unsetenv("KRTUNER_HOME");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }

    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void write(const std::string& file, const std::string& text) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }

  private:
    std::string path_;
    std::string old_;
    bool hadOld_ = false;
};
