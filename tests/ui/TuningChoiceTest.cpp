// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The settings panel's tuning-system row on the main screen wired to fakes:
// the choice goes into the stored settings, palette taps sound at the
// tempered pitch through the sampler, the detect option reads 0 cents and the
// trace winds at the tempered period, and a Scala file that cannot be used is
// refused with its reason while the previous system stays.

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "tests/ui/UiFakes.h"
#include "tuner/Temperaments.h"
#include "ui/TuningSystemChoice.h"

using namespace uitest;

namespace {

struct FakeTuningRow final : TuningSystemRowView {
    std::vector<std::string> titles;
    int selected = -1, root = -1, chooses = 0;
    bool stretch = false;
    std::string message;
    void setTemperaments(const std::vector<std::string>& t, int s) override {
        titles = t;
        selected = s;
    }
    void setRoot(int pc) override { root = pc; }
    void setStretchOn(bool on) override { stretch = on; }
    void setMessage(const std::string& text) override { message = text; }
    void chooseScalaFile() override { ++chooses; }
};

int indexOf(const char* name) {
    const auto& all = krt::builtInTemperaments();
    for (size_t i = 0; i < all.size(); ++i)
        if (std::string(all[i].name) == name) return static_cast<int>(i);
    return -1;
}

std::string storedText(krt::Settings& settings, const char* key) {
    const std::string* v = settings.settings()->getString(key);
    return v ? *v : std::string("(none)");
}

// The fundamental of a steady tone near `hz`: the lag of ten periods with the
// strongest normalised autocorrelation, refined by a parabola.
double measuredHz(const std::vector<float>& x, double hz, double rate = 48000.0) {
    const int periods = 10;
    const double guess = periods * rate / hz;
    const auto lo = static_cast<size_t>(guess * 0.98), hi = static_cast<size_t>(guess * 1.02) + 1;
    auto corr = [&](size_t lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i + lag < x.size(); ++i) {
            xy += double(x[i]) * x[i + lag];
            xx += double(x[i]) * x[i];
            yy += double(x[i + lag]) * x[i + lag];
        }
        return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
    };
    size_t best = lo;
    double bestValue = -2;
    for (size_t lag = lo; lag <= hi; ++lag)
        if (const double c = corr(lag); c > bestValue) {
            bestValue = c;
            best = lag;
        }
    const double a = corr(best - 1), b = bestValue, c = corr(best + 1);
    const double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
    return periods * rate / (double(best) + shift);
}

double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

// Taps the palette segment holding a note of `pitchClass` and returns 0.3 s
// to 0.9 s of its sound; `note` is the note tapped.
std::vector<float> tapPalette(Screen& s, int pitchClass, int* note) {
    s.content->setNoteOptionMode(1);
    int segment = -1;
    for (int i = 0; i < 6 && segment < 0; ++i)
        if (s.vc->selectedNotes() && s.vc->selectedNotes()[i] > 0 &&
            s.vc->selectedNotes()[i] % 12 == pitchClass)
            segment = i;
    EXPECT_GE(segment, 0) << "pitch class " << pitchClass << " in the palette";
    if (segment < 0) return {};
    *note = s.vc->selectedNotes()[segment];
    s.view.selected = segment;
    s.vc->noteSCValueChanged();
    // At the pace of a sound card, so that the loader thread keeps the
    // voice's stream filled as it does in the program.
    std::vector<float> out;
    const std::vector<float> silence(256, 0.0f);
    auto next = std::chrono::steady_clock::now();
    for (int b = 0; b < 48000 * 9 / 10 / 256; ++b) {
        const std::vector<float> left = s.engine->cycle(silence);
        if (b >= 48000 * 3 / 10 / 256) out.insert(out.end(), left.begin(), left.end());
        next += std::chrono::microseconds(5333);
        std::this_thread::sleep_until(next);
    }
    return out;
}

double equalHz(int note) { return 440.0 * std::exp2((note - 69) / 12.0); }

}  // namespace

TEST(TuningChoice, ChoosingATemperamentStoresTheKeysAndComesBackAtTheNextStart) {
    Screen s;
    FakeTuningRow row;
    krt::ui::TuningSystemChoice& choice = s.vc->tuningChoice();
    choice.setView(&row);
    ASSERT_EQ(row.titles.size(), krt::builtInTemperaments().size() + 1);
    EXPECT_EQ(row.titles.front(), "Equal temperament");
    EXPECT_EQ(row.titles.back(), krt::ui::TuningSystemChoice::kScalaFileTitle);
    EXPECT_EQ(row.selected, 0);
    EXPECT_TRUE(choice.system().isDefault());

    choice.temperamentChosen(indexOf("werckmeister-iii"));
    choice.rootChosen(2);
    choice.stretchChanged(true);
    EXPECT_EQ(storedText(*s.settings, "temperament"), "werckmeister-iii");
    EXPECT_EQ(storedText(*s.settings, "temperamentroot"), "D");
    const krt::ObjectPtr stretch = s.settings->settings()->get("stretch");
    ASSERT_TRUE(stretch && stretch->kind() == krt::ObjectKind::Boolean);
    EXPECT_TRUE(stretch->boolValue());
    EXPECT_EQ(row.selected, indexOf("werckmeister-iii"));
    EXPECT_EQ(row.root, 2);
    EXPECT_TRUE(row.stretch);
    EXPECT_EQ(choice.system().name(), "werckmeister-iii");
    EXPECT_EQ(choice.system().root(), 2);
    EXPECT_TRUE(choice.system().stretch());

    // The same settings give the same system at the next start.
    krt::ui::TuningSystemChoice again(*s.settings);
    for (int note : {21, 60, 64, 69, 108})
        EXPECT_DOUBLE_EQ(again.system().centsFromEqual(note), choice.system().centsFromEqual(note))
            << note;
    // The row's "Scala file..." entry asks for a file and changes nothing yet.
    choice.temperamentChosen(static_cast<int>(row.titles.size()) - 1);
    EXPECT_EQ(row.chooses, 1);
    EXPECT_EQ(choice.system().name(), "werckmeister-iii");
    choice.scalaFileChosen("");  // cancelled
    EXPECT_EQ(row.selected, indexOf("werckmeister-iii"));
}

TEST(TuningChoice, PaletteTapOfESoundsAtTheTemperedPitch) {
    // Quarter-comma meantone on C keeps A at 440 Hz and places E 3.42 cents
    // below equal temperament. The same sample plays both, so the difference
    // of the two measurements is the temperament's alone.
    Screen s;
    ASSERT_NE(s.engine, nullptr);
    int e = 0, a = 0;
    const std::vector<float> equalTap = tapPalette(s, 4, &e);
    ASSERT_FALSE(equalTap.empty());
    const double equal = measuredHz(equalTap, equalHz(e));
    s.vc->tuningChoice().temperamentChosen(indexOf("quarter-comma-meantone"));
    s.vc->tuningChoice().rootChosen(0);
    const std::vector<float> temperedTap = tapPalette(s, 4, &e);
    const double tempered = measuredHz(temperedTap, equalHz(e));
    std::printf("E tap (MIDI %d): %.4f Hz equal, %.4f Hz quarter-comma meantone (%+.3f cents)\n",
                e, equal, tempered, cents(tempered, equal));
    EXPECT_NEAR(cents(equal, equalHz(e)), 0.0, 1.5) << "the library's own E";
    EXPECT_NEAR(cents(tempered, equal), -3.42, 0.2);
    // A keeps the reference pitch.
    const std::vector<float> aTemperedTap = tapPalette(s, 9, &a);
    const double aTempered = measuredHz(aTemperedTap, equalHz(a));
    s.vc->tuningChoice().temperamentChosen(0);
    const std::vector<float> aEqualTap = tapPalette(s, 9, &a);
    const double aEqual = measuredHz(aEqualTap, equalHz(a));
    EXPECT_NEAR(cents(aTempered, aEqual), 0.0, 0.05);
}

TEST(TuningChoice, DetectOptionReadsTheTemperedPitchAsInTune) {
    Screen s;
    ASSERT_NE(s.engine, nullptr);
    s.vc->tuningChoice().temperamentChosen(indexOf("quarter-comma-meantone"));
    const double hz = 440.0 * std::exp2((-500.0 - 3.4215) / 1200.0);  // 328.98 Hz
    s.renderer.changes.clear();
    size_t offset = 0;
    for (int tick = 0; tick < 12; ++tick) {
        for (int b = 0; b < 4800 / 256 + 1; ++b, offset += 256)
            s.engine->cycle(sine(hz, 256, offset));
        s.vc->findNewPitch();
    }
    ASSERT_EQ(s.vc->loop().currentNote(), 64);
    ASSERT_FALSE(s.renderer.changes.empty());
    EXPECT_NEAR(s.renderer.changes.back().second, 2 * 48000.0 / hz, 0.01) << "the trace's period";
    const krt::TuningTick& tick = s.vc->loop().lastTick();
    ASSERT_EQ(tick.note, 64);
    EXPECT_NEAR(tick.cents, 0.0, 0.2);
    // Back in equal temperament the same tone reads 3.4 cents flat, and the
    // trace of the current note winds at the equal-tempered period at once.
    s.vc->tuningChoice().temperamentChosen(0);
    EXPECT_NEAR(s.renderer.changes.back().second, 2 * 48000.0 / (440.0 * std::exp2(-5.0 / 12.0)),
                0.01);
    for (int b = 0; b < 4800 / 256 + 1; ++b, offset += 256) s.engine->cycle(sine(hz, 256, offset));
    s.vc->findNewPitch();
    EXPECT_NEAR(s.vc->loop().lastTick().cents, -3.42, 0.2);
}

TEST(TuningChoice, ScalaFilesAreTakenOrRefusedWithTheReason) {
    Screen s;
    FakeTuningRow row;
    krt::ui::TuningSystemChoice& choice = s.vc->tuningChoice();
    choice.setView(&row);
    choice.temperamentChosen(indexOf("quarter-comma-meantone"));
    const double meantoneE = choice.system().centsFromEqual(64);

    struct Case {
        const char* what;
        const char* file;  // null: no file at that path
        const char* text;
    } cases[] = {
        {"a malformed pitch line", "bad.scl", "! bad.scl\nbad\n2\n100.0\nabc\n"},
        {"fewer notes than it says", "short.scl", "short\n3\n100.0\n2/1\n"},
        {"a file that is not there", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = s.home.path() + "/" + (c.file ? c.file : "missing.scl");
        if (c.file) std::ofstream(path) << c.text;
        EXPECT_FALSE(choice.scalaFileChosen(path));
        EXPECT_FALSE(row.message.empty());
        if (c.file) {
            EXPECT_NE(row.message.find("line"), std::string::npos) << row.message;
        }
        EXPECT_DOUBLE_EQ(choice.system().centsFromEqual(64), meantoneE);
        EXPECT_EQ(row.selected, indexOf("quarter-comma-meantone"));
        EXPECT_EQ(storedText(*s.settings, "temperament"), "quarter-comma-meantone");
    }

    // A good one: 19 equal steps, degree by degree from C.
    const std::string good = s.home.path() + "/edo19.scl";
    std::ofstream(good) << "! edo19.scl\n19 equal\n19\n";
    {
        std::ofstream out(good, std::ios::app);
        for (int k = 1; k <= 18; ++k) out << 1200.0 * k / 19 << "\n";
        out << "2/1\n";
    }
    ASSERT_TRUE(choice.scalaFileChosen(good));
    EXPECT_TRUE(row.message.empty());
    EXPECT_EQ(storedText(*s.settings, "temperament"), good);
    EXPECT_EQ(choice.scalaFile(), good);
    ASSERT_EQ(row.titles.size(), krt::builtInTemperaments().size() + 2);
    EXPECT_EQ(row.titles[static_cast<size_t>(row.selected)], "edo19.scl");
    // C one step above B: 1200/19 cents (degree by degree from MIDI 60).
    EXPECT_NEAR(choice.system().centsFromEqual(61) - choice.system().centsFromEqual(60),
                1200.0 / 19 - 100.0, 1e-4);
}
