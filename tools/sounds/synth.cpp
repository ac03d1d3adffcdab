// Synthesises the chamber's two sounds as 48 kHz stereo 24-bit WAV files:
//   synth tanpura out.wav   60 s drone that repeats exactly every 4 s
//   synth bell out.wav      9 s temple-bell strike, decayed to silence
// Everything is computed from fixed seeds, so reruns give identical files.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;
constexpr double kPeak = 0.70794578438;  // -3 dBFS

struct Stereo {
    std::vector<double> l, r;
    explicit Stereo(std::size_t n) : l(n, 0.0), r(n, 0.0) {}
    std::size_t size() const { return l.size(); }
};

// splitmix64: tiny, portable and the same on every compiler, unlike <random>'s
// distributions.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double bipolar() { return 2.0 * uniform() - 1.0; }

  private:
    std::uint64_t s_;
};

void pan_gains(double pan, double& gl, double& gr) {
    const double a = (pan + 1.0) * kPi / 4.0;  // constant power
    gl = std::cos(a);
    gr = std::sin(a);
}

// A Freeverb-style room: eight damped combs and four allpasses per channel,
// the right channel's delays a little longer for width.
class Room {
  public:
    Room(double rt60, double damp, int spread) : damp_(damp) {
        static const int kCombs[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        static const int kAllpasses[] = {556, 441, 341, 225};
        for (int ch = 0; ch < 2; ++ch) {
            for (int d : kCombs) {
                const int len = scaled(d) + ch * spread;
                Comb c;
                c.buf.assign(len, 0.0);
                c.feedback = std::pow(10.0, -3.0 * len / (rt60 * kRate));
                combs_[ch].push_back(c);
            }
            for (int d : kAllpasses) {
                Allpass a;
                a.buf.assign(scaled(d) + ch * spread, 0.0);
                allpasses_[ch].push_back(a);
            }
        }
    }

    double process(int ch, double in) {
        double out = 0.0;
        for (Comb& c : combs_[ch]) {
            const double y = c.buf[c.pos];
            c.store = y * (1.0 - damp_) + c.store * damp_;
            c.buf[c.pos] = in + c.store * c.feedback;
            if (++c.pos == c.buf.size()) c.pos = 0;
            out += y;
        }
        for (Allpass& a : allpasses_[ch]) {
            const double b = a.buf[a.pos];
            a.buf[a.pos] = out + b * 0.5;
            out = b - out;
            if (++a.pos == a.buf.size()) a.pos = 0;
        }
        return out;
    }

  private:
    struct Comb {
        std::vector<double> buf;
        std::size_t pos = 0;
        double store = 0.0;
        double feedback = 0.0;
    };
    struct Allpass {
        std::vector<double> buf;
        std::size_t pos = 0;
    };
    static int scaled(int samples_at_44k1) {
        return static_cast<int>(std::lround(samples_at_44k1 * kRate / 44100.0));
    }

    double damp_;
    std::vector<Comb> combs_[2];
    std::vector<Allpass> allpasses_[2];
};

double rms(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s / static_cast<double>(v.size()));
}

// Adds the room's answer to `dry`, at `wet_ratio` of the dry level (RMS).
// With `laps` > 1 the input is treated as one period of an endless signal: the
// room hears it `laps` times and only the last lap is kept, by which time the
// first lap's tail has died away, so the result is still exactly periodic.
void add_room(Stereo& dry, double rt60, double damp, double wet_ratio, int laps) {
    Room room(rt60, damp, 23);
    const std::size_t n = dry.size();
    Stereo wet(n);
    for (int lap = 0; lap < laps; ++lap)
        for (std::size_t i = 0; i < n; ++i) {
            const double mono = 0.5 * (dry.l[i] + dry.r[i]);
            wet.l[i] = room.process(0, mono);
            wet.r[i] = room.process(1, mono);
        }
    const double g = wet_ratio * (rms(dry.l) + rms(dry.r)) / (rms(wet.l) + rms(wet.r));
    for (std::size_t i = 0; i < n; ++i) {
        dry.l[i] += g * wet.l[i];
        dry.r[i] += g * wet.r[i];
    }
}

void normalise(Stereo& s, double peak) {
    double m = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) m = std::max({m, std::fabs(s.l[i]), std::fabs(s.r[i])});
    const double g = peak / m;
    for (std::size_t i = 0; i < s.size(); ++i) {
        s.l[i] *= g;
        s.r[i] *= g;
    }
}

// ---------------------------------------------------------------- tanpura

constexpr int kPeriod = 4 * kRate;  // the drone's whole cycle, in samples
constexpr int kDroneLaps = 15;      // 60 s

struct TanpuraString {
    int quarter_hz;    // fundamental in 0.25 Hz steps: whole cycles every 4 s
    double pluck_s;    // pluck time inside the cycle
    double pan;
    double level;
    double decay_s;    // time constant of the fundamental
    std::uint64_t seed;
};

// Pa, Sa, Sa, low Sa, the usual tuning, with Sa at 432 Hz. The second Sa is a
// quarter hertz sharp: the two beat once per cycle, which gives the drone its
// slow shimmer without breaking the 4 s period.
const TanpuraString kStrings[] = {
    {324 * 4, 0.30, -0.40, 0.85, 5.0, 11},
    {432 * 4, 1.15, -0.15, 1.00, 4.2, 23},
    {432 * 4 + 1, 1.95, 0.20, 1.00, 4.2, 37},
    {216 * 4, 2.75, 0.40, 1.05, 6.0, 41},
};

// A pluck's own envelope, from the pluck onward, with no attack: partials die
// faster the higher they are, and the bridge (jawari) lifts a band of
// partials whose centre sweeps from bright to mellow, which is the buzz.
double fresh_level(const TanpuraString& s, int n, double hz, double t) {
    const double air = hz / 7000.0;
    const double base = (0.25 + std::fabs(std::sin(kPi * n * 0.137))) / std::pow(n, 0.8) /
                        (1.0 + air * air * air * air);
    const double decay = s.decay_s / (1.0 + 0.05 * (n - 1));
    const double centre = 1100.0 + 5400.0 * std::exp(-t / 1.3);
    const double x = (hz - centre) / 1000.0;
    const double jawari = 1.0 + 4.0 * std::exp(-0.5 * x * x) * std::exp(-t / 3.0);
    return s.level * base * jawari * std::exp(-t / decay);
}

Stereo tanpura_period() {
    constexpr double kTopHz = 12000.0;
    constexpr double kAttack = 0.010;   // a soft finger, not a plectrum
    constexpr double kDamping = 0.035;  // the finger stops the old vibration

    std::vector<double> sine(kPeriod);
    for (int i = 0; i < kPeriod; ++i) sine[i] = std::sin(2.0 * kPi * i / kPeriod);

    Stereo out(kPeriod);
    for (const TanpuraString& s : kStrings) {
        Rng rng(s.seed);
        double gl, gr;
        pan_gains(s.pan, gl, gr);
        const int pluck = static_cast<int>(std::lround(s.pluck_s * kRate));
        for (int n = 1; n * s.quarter_hz / 4.0 <= kTopHz; ++n) {
            const std::int64_t k = static_cast<std::int64_t>(n) * s.quarter_hz;  // cycles per period
            const double hz = k / 4.0;
            // Each partial sits a touch differently in the two channels.
            const std::int64_t phase = static_cast<std::int64_t>(rng.uniform() * kPeriod);
            const std::int64_t phase_r = phase + kPeriod + static_cast<std::int64_t>(rng.bipolar() * 0.08 * kPeriod);
            const double pl = gl * (1.0 + 0.12 * rng.bipolar());
            const double pr = gr * (1.0 + 0.12 * rng.bipolar());
            // What is still ringing when the next pluck comes equals the fresh
            // envelope at the cycle's end, so the wrap is seamless.
            const double residual = fresh_level(s, n, hz, kPeriod / double(kRate));
            for (int i = 0; i < kPeriod; ++i) {
                const int since = ((i - pluck) % kPeriod + kPeriod) % kPeriod;
                const double t = since / double(kRate);
                const double a = fresh_level(s, n, hz, t) * (1.0 - std::exp(-t / kAttack)) +
                                 residual * std::exp(-t / kDamping);
                const std::int64_t idx = (k * i + phase) % kPeriod;
                const std::int64_t idx_r = (k * i + phase_r) % kPeriod;
                out.l[i] += pl * a * sine[idx];
                out.r[i] += pr * a * sine[idx_r];
            }
        }
        // The touch of the finger: a short, soft burst of filtered noise.
        double lp1 = 0.0, lp2 = 0.0;
        for (int j = 0; j < kRate / 10; ++j) {
            const double t = j / double(kRate);
            const double env = std::exp(-t / 0.006) * (1.0 - std::exp(-t / 0.0015));
            lp1 += 0.25 * (rng.bipolar() - lp1);
            lp2 += 0.25 * (lp1 - lp2);
            const double v = 0.6 * s.level * env * lp2;
            const int i = (pluck + j) % kPeriod;
            out.l[i] += gl * v;
            out.r[i] += gr * v;
        }
    }
    add_room(out, 1.6, 0.35, 0.30, 4);
    return out;
}

Stereo tanpura() {
    Stereo one = tanpura_period();
    normalise(one, kPeak);
    Stereo all(static_cast<std::size_t>(kPeriod) * kDroneLaps);
    for (int lap = 0; lap < kDroneLaps; ++lap) {
        std::copy(one.l.begin(), one.l.end(), all.l.begin() + lap * kPeriod);
        std::copy(one.r.begin(), one.r.end(), all.r.begin() + lap * kPeriod);
    }
    return all;
}

// ------------------------------------------------------------------- bell

struct BellMode {
    double hz;
    double level;
    double decay_s;   // time constant
    double split_hz;  // the mode's two halves beat at this rate
};

// A brass ghanta: a hum on Sa, then inharmonic partials; the higher, the
// shorter. The longest lasts about 8 s to -60 dB so the strike has died away
// inside the 9 s file.
const BellMode kModes[] = {
    {432.0, 0.45, 1.25, 0.7},  {1047.3, 1.00, 1.10, 1.6}, {1571.8, 0.70, 0.95, 2.3},
    {2291.5, 0.55, 0.75, 3.1}, {2946.0, 0.42, 0.58, 3.7}, {3788.4, 0.30, 0.44, 4.4},
    {4693.1, 0.22, 0.32, 5.2}, {5627.9, 0.16, 0.24, 6.0}, {7152.6, 0.11, 0.16, 7.1},
    {8713.2, 0.08, 0.11, 8.3},
};

// Bright, short-lived partials of the clapper's hit.
const BellMode kClang[] = {
    {5130.0, 0.30, 0.030, 0.0}, {6742.0, 0.25, 0.022, 0.0},
    {9318.0, 0.18, 0.015, 0.0}, {11204.0, 0.12, 0.010, 0.0},
};

Stereo bell() {
    constexpr int kLength = 9 * kRate;
    constexpr int kStrike = kRate / 400;  // 2.5 ms of silence before the hit
    constexpr double kFadeS = 1.5;

    Rng rng(1729);
    Stereo out(kLength);
    auto add_mode = [&](const BellMode& m, double attack_s) {
        // The two halves of a mode sit on different sides, so the beating
        // also wanders between the channels.
        const double halves[2][3] = {{m.hz, 0.6, -0.35}, {m.hz + m.split_hz, 0.4, 0.35}};
        for (const auto& h : halves) {
            const double phase = 2.0 * kPi * rng.uniform();
            double gl, gr;
            pan_gains(h[2] * (m.split_hz > 0.0 ? 1.0 : 0.3 * rng.bipolar()), gl, gr);
            const double w = 2.0 * kPi * h[0] / kRate;
            for (int i = kStrike; i < kLength; ++i) {
                const double t = (i - kStrike) / double(kRate);
                const double env = (1.0 - std::exp(-t / attack_s)) * std::exp(-t / m.decay_s);
                if (env < 1e-9 && t > 0.1) break;
                const double v = m.level * h[1] * env * std::sin(w * (i - kStrike) + phase);
                out.l[i] += gl * v;
                out.r[i] += gr * v;
            }
        }
    };
    for (const BellMode& m : kModes) add_mode(m, 0.0008);
    for (const BellMode& m : kClang) add_mode(m, 0.0002);

    // The strike's noise, highpassed so it clicks rather than thumps.
    double lp = 0.0;
    for (int j = 0; j < kRate / 8; ++j) {
        const double t = j / double(kRate);
        const double env = std::exp(-t / 0.007) * (1.0 - std::exp(-t / 0.0003));
        const double x = rng.bipolar();
        lp += 0.2 * (x - lp);
        const double v = 0.5 * env * (x - lp);
        out.l[kStrike + j] += v * (1.0 + 0.2 * rng.bipolar());
        out.r[kStrike + j] += v * (1.0 + 0.2 * rng.bipolar());
    }

    add_room(out, 2.2, 0.4, 0.35, 1);

    // Whatever is left of the tail is drawn down to true silence.
    const int fade = static_cast<int>(kFadeS * kRate);
    for (int j = 0; j < fade; ++j) {
        const double c = std::cos(0.5 * kPi * (j + 1) / fade);
        out.l[kLength - fade + j] *= c * c;
        out.r[kLength - fade + j] *= c * c;
    }
    normalise(out, kPeak);
    return out;
}

// -------------------------------------------------------------------- WAV

void put_le(std::vector<unsigned char>& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

bool write_wav24(const std::string& path, const Stereo& s) {
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(s.size() * 6);
    std::vector<unsigned char> b;
    b.reserve(44 + data_bytes);
    const char* riff = "RIFF";
    b.insert(b.end(), riff, riff + 4);
    put_le(b, 36 + data_bytes, 4);
    const char* wave = "WAVEfmt ";
    b.insert(b.end(), wave, wave + 8);
    put_le(b, 16, 4);
    put_le(b, 1, 2);  // PCM
    put_le(b, 2, 2);
    put_le(b, kRate, 4);
    put_le(b, kRate * 6, 4);
    put_le(b, 6, 2);
    put_le(b, 24, 2);
    const char* data = "data";
    b.insert(b.end(), data, data + 4);
    put_le(b, data_bytes, 4);
    for (std::size_t i = 0; i < s.size(); ++i)
        for (double x : {s.l[i], s.r[i]}) {
            const long q = std::lround(std::clamp(x, -1.0, 1.0) * 8388607.0);
            put_le(b, static_cast<std::uint32_t>(q) & 0xFFFFFFu, 3);
        }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "tanpura") != 0 && std::strcmp(argv[1], "bell") != 0)) {
        std::fprintf(stderr, "usage: synth tanpura|bell out.wav\n");
        return 2;
    }
    const Stereo s = std::strcmp(argv[1], "tanpura") == 0 ? tanpura() : bell();
    if (!write_wav24(argv[2], s)) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
