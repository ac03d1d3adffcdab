// Checks a fresh LAME encoding and puts an ID3v2.4 tag in front of it:
//   mp3tag in.mp3 out.mp3 <kbit/s> <samples> <title> <comment>
// The chamber loops the drone end to start, so the file must be constant
// bitrate and its gapless header must declare exactly 576 samples of encoder
// delay and of end padding around exactly <samples> samples of audio. LAME
// gives that when the input length plus 1152 is a whole number of frames;
// anything else is refused rather than patched, because patching the numbers
// would not move the audio.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The stream's gapless layout is checked against these fixed values and refused if it differs.
constexpr int kFrameSamples = 1152;
constexpr int kDelay = 576;
constexpr int kPadding = 576;
constexpr int kSampleRate = 48000;

// Every refusal becomes a std::runtime_error. main catches it, prints the input name with the
// reason and exits with 1.
[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

// Reads big-endian. Callers reach only bytes inside a frame already found to fit within the file.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
           (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// CRC-16 with polynomial 0x8005, reflected, starting at 0: LAME's tag CRC.
std::uint16_t crc16(const unsigned char* p, std::size_t n) {
    std::uint16_t crc = 0;
    while (n--) {
        crc ^= *p++;
        // Reflected form: 0xA001 is 0x8005 bit-reversed, shifted out from the low bit.
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

struct Frame {
    int kbps;
    bool mono;
    std::size_t size;
};

// The header's 11 sync bits must all be set. The version must be MPEG-1, the layer must be III and
// the sample rate index must be 1, which is 48 kHz for MPEG-1.
Frame read_header(const Bytes& b, std::size_t at) {
    static const int kKbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    if (at + 4 > b.size()) fail("truncated frame header at byte " + std::to_string(at));
    const std::uint32_t h = be32(b, at);
    if ((h >> 21) != 0x7FF) fail("no frame sync at byte " + std::to_string(at));
    if (((h >> 19) & 3) != 3 || ((h >> 17) & 3) != 1) fail("not MPEG-1 Layer III");
    if (((h >> 10) & 3) != 1) fail("not 48 kHz");
    const int kbps = kKbps[(h >> 12) & 15];
    if (kbps == 0) fail("free or bad bitrate");
    // Frame bytes are 144 × bit rate ÷ sample rate plus the padding bit; at 192 kbit/s that is
    // 27,648,000 / 48,000 = 576, or 577 when padded.
    const std::size_t size = 144 * 1000 * kbps / kSampleRate + ((h >> 9) & 1);
    // Channel mode 3 is single channel.
    return {kbps, ((h >> 6) & 3) == 3, size};
}

void put_syncsafe(Bytes& b, std::uint32_t v) {
    if (v >= (1u << 28)) fail("ID3 size too large");
    // Seven bits per byte, high byte first, so no byte has its top bit set. For example, 300
    // becomes 0, 0, 2, 44.
    for (int shift = 21; shift >= 0; shift -= 7) b.push_back((v >> shift) & 0x7F);
}

// id is a four-letter literal; its terminating NUL is not copied. The two zero bytes are the
// frame's flags.
void put_frame(Bytes& tag, const char id[5], const Bytes& body) {
    tag.insert(tag.end(), id, id + 4);
    put_syncsafe(tag, static_cast<std::uint32_t>(body.size()));
    tag.push_back(0);
    tag.push_back(0);
    tag.insert(tag.end(), body.begin(), body.end());
}

Bytes text(const std::string& s) {
    // Each text frame's body starts with the encoding byte 3, meaning UTF-8.
    Bytes b{3};  // UTF-8
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

Bytes id3v24(const std::string& title, const std::string& comment, long length_ms,
             const std::string& encoder) {
    Bytes frames;
    put_frame(frames, "TIT2", text(title));
    put_frame(frames, "TPE1", text("Velmora"));
    put_frame(frames, "TALB", text("Sadhna Chamber"));
    put_frame(frames, "TCON", text("Meditation"));
    put_frame(frames, "TLEN", text(std::to_string(length_ms)));
    put_frame(frames, "TSSE", text(encoder));
    Bytes comm{3, 'e', 'n', 'g', 0};  // UTF-8, English, empty description
    comm.insert(comm.end(), comment.begin(), comment.end());
    put_frame(frames, "COMM", comm);

    // "ID3", major version 4, revision 0 and no flags. The syncsafe size that follows counts only
    // the frames, not this 10-byte header.
    Bytes tag{'I', 'D', '3', 4, 0, 0};
    put_syncsafe(tag, static_cast<std::uint32_t>(frames.size()));
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

void run(const std::string& in, const std::string& out, int kbps, long samples,
         const std::string& title, const std::string& comment) {
    std::ifstream f(in, std::ios::binary);
    if (!f) fail("cannot read " + in);
    const Bytes mp3((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A leading tag is refused because the frame walk below must find sync at byte 0.
    if (mp3.size() >= 3 && mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3')
        fail("the encoder already wrote an ID3 tag");

    const Frame first = read_header(mp3, 0);
    std::size_t frames = 0;
    // Walks the frames by their computed sizes, checking every header. A frame that runs past the
    // file's end is refused, so every later read in the first frame stays in bounds.
    for (std::size_t at = 0; at < mp3.size(); ++frames) {
        const Frame fr = read_header(mp3, at);
        if (fr.kbps != kbps) fail("frame " + std::to_string(frames) + " is not " + std::to_string(kbps) + " kbit/s");
        if (fr.mono) fail("mono frame");
        at += fr.size;
        if (at > mp3.size()) fail("last frame truncated");
    }

    const std::size_t info = 4 + 32;  // MPEG-1 stereo side information
    // The Info header sits after the 4-byte frame header and 32 bytes of side information, at byte
    // 36, and the LAME fields end with the CRC at bytes 190 and 191. A first frame shorter than
    // 192 bytes cannot hold them.
    if (info + 156 > first.size) fail("first frame too small for a LAME tag");
    if (be32(mp3, info) != 0x496E666F) fail("no Info header (is it CBR?)");
    // All four low flag bits must be set, meaning the frames, bytes, TOC and quality fields are
    // present.
    if ((be32(mp3, info + 4) & 15) != 15) fail("Info header lacks frames, bytes, TOC or quality");
    // The Info frame does not count itself, hence frames - 1.
    if (be32(mp3, info + 8) != frames - 1) fail("Info frame count disagrees with the stream");
    const std::size_t lame = info + 120;
    const std::uint16_t stored_crc = static_cast<std::uint16_t>((mp3[lame + 34] << 8) | mp3[lame + 35]);
    // The stored CRC is big-endian and covers the first 190 bytes of the frame.
    if (crc16(mp3.data(), lame + 34) != stored_crc) fail("LAME tag CRC mismatch");
    // Three bytes hold two 12-bit numbers: the delay in the top twelve bits and the padding in the
    // low twelve.
    const std::uint32_t dp = (std::uint32_t(mp3[lame + 21]) << 16) | (mp3[lame + 22] << 8) | mp3[lame + 23];
    const long delay = dp >> 12, padding = dp & 0xFFF;
    if (delay != kDelay || padding != kPadding)
        fail("encoder delay/padding " + std::to_string(delay) + "/" + std::to_string(padding) + ", want 576/576");
    // The Info frame holds no audio. With 101 frames, 100 × 1152 − 576 − 576 = 114,048 samples.
    const long audio = static_cast<long>(frames - 1) * kFrameSamples - delay - padding;
    if (audio != samples) fail("stream holds " + std::to_string(audio) + " samples, want " + std::to_string(samples));

    // The encoder name is the first 9 bytes of the LAME fields, with trailing spaces and NULs
    // trimmed.
    std::string encoder(mp3.begin() + lame, mp3.begin() + lame + 9);
    while (!encoder.empty() && (encoder.back() == ' ' || encoder.back() == '\0')) encoder.pop_back();

    // The length in whole milliseconds, truncated: 2,880,000 samples give 60000.
    Bytes file = id3v24(title, comment, samples * 1000 / kSampleRate, encoder);
    file.insert(file.end(), mp3.begin(), mp3.end());
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // The output is written only after every check has passed; a failed write or flush is refused
    // like any other error.
    if (!o.flush()) fail("cannot write " + out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: mp3tag in.mp3 out.mp3 kbps samples title comment\n");
        return 2;
    }
    try {
        // std::stoi and std::stol throw exceptions derived from std::exception on bad numbers, so
        // those also end in the exit code 1 path.
        run(argv[1], argv[2], std::stoi(argv[3]), std::stol(argv[4]), argv[5], argv[6]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mp3tag: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
