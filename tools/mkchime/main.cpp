// mkchime OUTPUT.wav: writes the program's own chime, a two-note bell of about
// 1.4 seconds (16-bit PCM, 44100 Hz, mono). Made from sine partials with
// decaying envelopes, so the sound is ours and needs no download.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <vector>

namespace {

constexpr int SampleRate = 44100;
constexpr double Length = 1.4;  // seconds

struct TNote {
  double Start;      // seconds
  double Frequency;  // Hz of the fundamental
  double Level;
};

// A bell: the fundamental and two inharmonic partials, each decaying on its own.
double Bell(double ATime, double AFrequency) {
  const double tau = 2.0 * std::numbers::pi;
  return 0.60 * std::exp(-3.0 * ATime) * std::sin(tau * AFrequency * ATime) +
         0.25 * std::exp(-5.0 * ATime) * std::sin(tau * AFrequency * 2.76 * ATime) +
         0.15 * std::exp(-8.0 * ATime) * std::sin(tau * AFrequency * 5.40 * ATime);
}

void PutLE(std::vector<char>& AOut, uint32_t AValue, int ABytes) {
  for (int i = 0; i < ABytes; ++i) AOut.push_back(static_cast<char>((AValue >> (8 * i)) & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkchime OUTPUT.wav\n");
    return 2;
  }
  const TNote notes[] = {{0.00, 987.77, 0.55}, {0.22, 1318.51, 0.45}};  // B5, then E6
  const int count = static_cast<int>(SampleRate * Length);
  std::vector<int16_t> samples(count);
  for (int i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / SampleRate;
    double value = 0.0;
    for (const TNote& note : notes)
      if (t >= note.Start) value += note.Level * Bell(t - note.Start, note.Frequency);
    const double attack = std::min(1.0, t / 0.004);           // no click at the start
    const double release = std::min(1.0, (Length - t) / 0.05);  // nor at the end
    samples[i] = static_cast<int16_t>(std::lround(32767.0 * 0.8 * attack * release * value));
  }

  const uint32_t dataSize = static_cast<uint32_t>(samples.size() * sizeof(int16_t));
  std::vector<char> wav;
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  PutLE(wav, 36 + dataSize, 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLE(wav, 16, 4);              // format chunk size
  PutLE(wav, 1, 2);               // PCM
  PutLE(wav, 1, 2);               // channels
  PutLE(wav, SampleRate, 4);
  PutLE(wav, SampleRate * 2, 4);  // bytes per second
  PutLE(wav, 2, 2);               // bytes per frame
  PutLE(wav, 16, 2);              // bits per sample
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  PutLE(wav, dataSize, 4);
  for (int16_t s : samples) PutLE(wav, static_cast<uint16_t>(s), 2);

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
  out.close();
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
