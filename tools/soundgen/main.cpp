// soundgen: the locomotives' running sounds, synthesised from fixed seeds so that every run
// writes the same bytes. Each is a mono 16-bit WAV that loops without a click: its last samples
// blend into its first.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "ContentGen.h"

namespace fs = std::filesystem;

namespace {

constexpr int RATE = 22050;
constexpr double PI = std::numbers::pi;

// White noise in [-1, 1] from the sample index: repeatable and independent of the clock.
double Noise(int i, uint32_t seed) {
  return ContentGen::Hash(static_cast<uint32_t>(i), 0, seed) / 2147483647.5 - 1;
}

// A one-pole low pass run over the whole signal.
std::vector<double> LowPass(const std::vector<double>& in, double cutoff) {
  const double a = 1 - std::exp(-2 * PI * cutoff / RATE);
  std::vector<double> out(in.size());
  double y = 0;
  for (size_t i = 0; i < in.size(); ++i) out[i] = y += a * (in[i] - y);
  return out;
}

// A two-pole resonant band pass (constant peak gain).
std::vector<double> BandPass(const std::vector<double>& in, double centre, double q) {
  const double w = 2 * PI * centre / RATE, alpha = std::sin(w) / (2 * q);
  const double b0 = alpha, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * std::cos(w), a2 = 1 - alpha;
  std::vector<double> out(in.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const double y = (b0 * in[i] + b2 * x2 - a1 * y1 - a2 * y2) / a0;
    x2 = x1;
    x1 = in[i];
    y2 = y1;
    y1 = y;
    out[i] = y;
  }
  return out;
}

// The loop: `length` samples made from a signal `fade` samples longer, whose tail is blended
// into the head, so that the last sample runs on into the first.
std::vector<double> Loop(const std::vector<double>& signal, size_t length, size_t fade) {
  std::vector<double> out(signal.begin(), signal.begin() + static_cast<long>(length));
  for (size_t i = 0; i < fade; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(fade);
    out[i] = signal[i] * t + signal[length + i] * (1 - t);
  }
  return out;
}

std::vector<uint8_t> Wav(const std::vector<double>& samples, double gain) {
  double peak = 1e-9;
  for (double s : samples) peak = std::max(peak, std::abs(s));
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto text = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  const auto data = static_cast<uint32_t>(samples.size() * 2);
  text("RIFF");
  u32(36 + data);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);
  u32(RATE);
  u32(RATE * 2);
  u16(2);
  u16(16);
  text("data");
  u32(data);
  for (double s : samples)
    u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(s / peak * gain * 32767))));
  return out;
}

// Steam: four exhaust beats per wheel turn (one turn per second), each a burst of band-passed
// noise that decays, the second and fourth a little weaker; under them a low rumble.
std::vector<double> Steam(size_t n) {
  std::vector<double> noise(n);
  for (size_t i = 0; i < n; ++i) noise[i] = Noise(static_cast<int>(i), 101);
  const std::vector<double> hiss = BandPass(noise, 900, 0.7);
  const std::vector<double> rumble = LowPass(noise, 120);
  std::vector<double> out(n);
  const double beat = RATE / 4.0;
  for (size_t i = 0; i < n; ++i) {
    const double inBeat = std::fmod(static_cast<double>(i), beat) / RATE;
    const int which = static_cast<int>(static_cast<double>(i) / beat) % 4;
    const double strength = which % 2 == 0 ? 1.0 : 0.75;
    const double envelope = strength * std::exp(-inBeat * 14) * std::min(1.0, inBeat * 400);
    out[i] = hiss[i] * envelope * 1.6 + rumble[i] * 2.5;
  }
  return out;
}

// Diesel: a six-cylinder engine at 600 rpm: firing at 30 Hz with its harmonics, slightly rough
// from cycle to cycle, plus the turbocharger's whine and exhaust noise.
std::vector<double> Diesel(size_t n) {
  std::vector<double> noise(n);
  for (size_t i = 0; i < n; ++i) noise[i] = Noise(static_cast<int>(i), 202);
  const std::vector<double> exhaust = LowPass(noise, 400);
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / RATE;
    double s = 0;
    for (int h = 1; h <= 8; ++h) s += std::sin(2 * PI * 30 * h * t + h * 0.7) / h;
    const double firing = 0.6 + 0.4 * std::pow(0.5 + 0.5 * std::sin(2 * PI * 30 * t), 4);
    s = s * firing + 0.06 * std::sin(2 * PI * 1850 * t) + exhaust[i] * 1.2;
    out[i] = s;
  }
  return out;
}

// Electric: the transformer's 100 Hz hum with its harmonics, the traction motors' whine and the
// wheels on the rails, with a joint knock once a second.
std::vector<double> Electric(size_t n) {
  std::vector<double> noise(n);
  for (size_t i = 0; i < n; ++i) noise[i] = Noise(static_cast<int>(i), 303);
  const std::vector<double> rolling = BandPass(noise, 500, 0.5);
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / RATE;
    const double hum = 0.5 * std::sin(2 * PI * 100 * t) + 0.25 * std::sin(2 * PI * 200 * t) +
                       0.12 * std::sin(2 * PI * 300 * t);
    const double whine = 0.18 * std::sin(2 * PI * 740 * t) + 0.08 * std::sin(2 * PI * 1480 * t);
    const double knock = std::fmod(t, 1.0);
    // Each knock swells in over 5 ms: a sudden step would click.
    const double joint = std::min(1.0, knock * 200) * std::exp(-knock * 60) +
                         0.8 * std::exp(-std::abs(knock - 0.12) * 60);
    out[i] = hum + whine + rolling[i] * (0.8 + 2.0 * joint);
  }
  return out;
}

struct TSound {
  const char* Path;  // below the output folder
  std::function<std::vector<double>(size_t)> Make;
  double Seconds, Gain;
};

const TSound SOUNDS[] = {
    {"Sounds/Fahrgeraeusche/Dampflok.wav", Steam, 2.0, 0.8},
    {"Sounds/Fahrgeraeusche/Diesellok.wav", Diesel, 2.0, 0.7},
    {"Sounds/Fahrgeraeusche/E-Lok.wav", Electric, 2.0, 0.6},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs(
        "Aufruf: soundgen <Ordner>\n"
        "  Schreibt die Fahrgeräusche in den Ordner (Sounds/...);\n"
        "  unveränderte Dateien bleiben unberührt.\n",
        stderr);
    return 2;
  }
  try {
    for (const TSound& sound : SOUNDS) {
      const auto length = static_cast<size_t>(sound.Seconds * RATE);
      const size_t fade = RATE / 10;
      ContentGen::WriteIfChanged(fs::path(argv[1]) / sound.Path,
                                 Wav(Loop(sound.Make(length + fade), length, fade), sound.Gain));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "soundgen: %s\n", error.what());
    return 1;
  }
  return 0;
}
