/*
 * Builds silent audio in memory in two codecs and writes a block to a file for each process.
 * vorbisSilence encodes a tenth of a second with libvorbis and keeps the packets that come out. It
 * writes them again and repeats the last one, advancing its granule by a fixed step until the
 * requested length, then marks a final packet as the end of the stream. flacSilence drives JUCE's
 * FLAC writer with zeroed chunks. Whether a Vorbis encoder is present is decided by whether its
 * header exists; without one, vorbisSilence returns an empty block.
 */
#include "CostlyAudio.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

#include <unistd.h>

#if __has_include(<vorbis/vorbisenc.h>)
 #include <vorbis/vorbisenc.h>
 #define VEXLA_TEST_VORBISENC 1
#else
 #define VEXLA_TEST_VORBISENC 0
#endif

namespace vexlatest
{

#if VEXLA_TEST_VORBISENC
namespace
{
// An owned copy of one encoded packet's bytes and its granule position, so the packet can be
// written again after the encoder has moved on.
struct Packet
{
    std::vector<unsigned char> bytes;
    ogg_int64_t granule = 0;
};

void writePages(ogg_stream_state& stream, juce::MemoryOutputStream& out, bool flush)
{
    ogg_page page;
    // With flush set, every pending packet is forced out, even onto partly filled pages; without
    // it, only pages the stream considers complete are emitted. Either way the loop runs until no
    // page is left to take.
    while (flush ? ogg_stream_flush(&stream, &page) != 0 : ogg_stream_pageout(&stream, &page) != 0)
    {
        out.write(page.header, static_cast<size_t>(page.header_len));
        out.write(page.body, static_cast<size_t>(page.body_len));
    }
}
} // namespace
#endif

juce::MemoryBlock vorbisSilence(int channels, int sampleRate, double seconds)
{
#if VEXLA_TEST_VORBISENC
    vorbis_info info;
    vorbis_info_init(&info);
    // Variable bitrate at quality 0. If setup fails, only the info is cleared (nothing else has
    // been set up yet) and the result is empty.
    if (vorbis_encode_init_vbr(&info, channels, sampleRate, 0.0f) != 0)
    {
        vorbis_info_clear(&info);
        return {};
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);

    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    juce::MemoryOutputStream out;
    {
        ogg_packet header, commentHeader, codeHeader;
        vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
        ogg_stream_packetin(&stream, &header);
        ogg_stream_packetin(&stream, &commentHeader);
        ogg_stream_packetin(&stream, &codeHeader);
        // The three header packets are flushed onto their own pages before any audio packet enters
        // the stream.
        writePages(stream, out, true);
    }

    // A tenth of a second of silence, without the end of the stream: every packet is a steady one.
    std::vector<Packet> packets;
    // A tenth of a second: 19200 frames at 192 kHz.
    const int frames = sampleRate / 10;
    float** buffer = vorbis_analysis_buffer(&dsp, frames);
    for (int c = 0; c < channels; ++c)
        std::fill_n(buffer[c], frames, 0.0f);
    // No zero-length write follows, so the encoder never sees the end of its input; blocks that
    // still wait for more samples stay inside it, and every packet collected is a full, steady
    // one.
    vorbis_analysis_wrote(&dsp, frames);
    while (vorbis_analysis_blockout(&dsp, &block) == 1)
    {
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0)
            packets.push_back({ std::vector<unsigned char>(packet.packet, packet.packet + packet.bytes), packet.granulepos });
    }

    juce::MemoryBlock result;
    // At least three packets are needed: the last two give the step, and the last is used as the
    // repeated one. With fewer, the result stays empty while the cleanup below still runs.
    if (packets.size() >= 3)
    {
        const auto total = static_cast<ogg_int64_t>(seconds * sampleRate);
        const Packet steady = packets.back();
        // The granule gap between the last two packets is the number of samples one steady packet
        // adds.
        const ogg_int64_t step = steady.granule - packets[packets.size() - 2].granule;
        // Numbering starts at 3 because the three header packets took numbers 0 to 2.
        ogg_int64_t number = 3, granule = 0;
        const auto put = [&](const Packet& p, ogg_int64_t at, bool last)
        {
            ogg_packet packet {};
            packet.packet = const_cast<unsigned char*>(p.bytes.data());
            packet.bytes = static_cast<long>(p.bytes.size());
            packet.granulepos = at;
            packet.packetno = number++;
            packet.e_o_s = last ? 1 : 0;
            ogg_stream_packetin(&stream, &packet);
            writePages(stream, out, false);
        };
        for (const auto& p : packets)
        {
            granule = p.granule;
            put(p, granule, false);
        }
        // Repeats the steady packet while one more step stays below the total; with granule 100,
        // step 30 and total 200, it writes 130, 160 and 190, stops because 220 is not below 200,
        // and the final packet below is stamped 200.
        while (granule + step < total)
        {
            granule += step;
            put(steady, granule, false);
        }
        put(steady, total, true);   // the last page's granule ends the stream at the length asked for
        writePages(stream, out, true);
        result = out.getMemoryBlock();
    }

    // Cleanup runs on both the success and the empty paths, in the reverse order of setup.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return result;
#else
    juce::ignoreUnused(channels, sampleRate, seconds);
    return {};
#endif
}

juce::MemoryBlock flacSilence(int channels, int sampleRate, double seconds)
{
    juce::MemoryBlock bytes;
    {
        juce::FlacAudioFormat flac;
        // The stream is deleted here only when no writer was made; a writer that is made takes the
        // stream over and frees it.
        auto* stream = new juce::MemoryOutputStream(bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            flac.createWriterFor(stream, sampleRate, static_cast<unsigned int>(channels), 16, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        // Silence is written in chunks of up to 65536 frames, and the last chunk is cut to what
        // remains: a total of 100000 is written as 65536 and then 34464.
        constexpr int chunk = 65536;
        juce::AudioBuffer<float> silence(channels, chunk);
        silence.clear();
        const auto total = static_cast<juce::int64>(seconds * sampleRate);
        for (juce::int64 done = 0; done < total; done += chunk)
            writer->writeFromAudioSampleBuffer(silence, 0, static_cast<int>(std::min<juce::int64>(chunk, total - done)));
    }
    // The writer was destroyed at the end of the block above, before this return, so everything it
    // writes on closing is in `bytes`.
    return bytes;
}

// The path is VEXLA_TEST_OUTPUT_DIR/costly/<pid>-<name>. The folder is created when missing, and
// the file is overwritten on every call.
juce::File costlyFile(const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto folder = juce::File(juce::String(VEXLA_TEST_OUTPUT_DIR)).getChildFile("costly");
    folder.createDirectory();
    // Unique per process: cases of one table may run at the same time in separate processes.
    const auto file = folder.getChildFile(juce::String(static_cast<int>(::getpid())) + "-" + name);
    file.replaceWithData(bytes.getData(), bytes.getSize());
    return file;
}

} // namespace vexlatest
