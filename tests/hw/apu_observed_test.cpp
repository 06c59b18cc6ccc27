// The sound unit with its audio observed and unobserved: a busy sound program (frame and DMC
// interrupts, sample fetches, status and controller reads) runs with output on, with output off
// and with output on but the unobserved mask set, cycle by cycle, deferred and inside native
// intervals (with the sound unit deferred or run per cycle). Everything but the samples must be
// identical every frame: the status bytes read and their cycles, the interrupt entries, the
// sample-fetch DMA cycles, the cycle count and the memory and hardware hashes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hw_profile.h"
#include "core/rez_state_hash.h"
#include "core/rez_trace.h"
#include "hw/apu/hw_apu.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

using rez_test::RunMode;

enum class Audio { observed, off, unobserved_mask };

const char *audio_name(Audio a)
{
    return a == Audio::observed ? "observed" : a == Audio::off ? "output off" : "unobserved mask";
}

// How the machine runs: the three run modes, and native intervals with the sound unit run per
// cycle (deferred operation switched off, as a session may do).
enum class Way { clocked, deferred, native, native_per_cycle };

const char *way_name(Way w)
{
    return w == Way::clocked    ? "clocked"
           : w == Way::deferred ? "deferred"
           : w == Way::native   ? "native"
                                : "native, sound unit per cycle";
}

RunMode mode_of(Way w)
{
    return w == Way::clocked ? RunMode::clocked : w == Way::deferred ? RunMode::deferred : RunMode::native;
}

// What one frame shows of the machine.
struct Frame {
    uint64_t cycles = 0;
    uint64_t hw_hash = 0;
    uint64_t mem_hash = 0;
    uint64_t dma_cycles = 0;                       // inserted DMA cycles in the frame
    std::vector<rez_test::InterruptEntry> entries; // interrupt entries and their cycles
    std::vector<uint32_t> status_reads;            // traced: cycle << 8 | value of $4015 reads
    std::vector<uint32_t> dma;                     // traced: cycles of DMA cycles
    bool operator==(const Frame &o) const
    {
        return cycles == o.cycles && hw_hash == o.hw_hash && mem_hash == o.mem_hash && dma_cycles == o.dma_cycles &&
               entries == o.entries && status_reads == o.status_reads && dma == o.dma;
    }
};

Frame *s_frame = nullptr;

void on_cycle(const rez_trace_record *r, uint8_t)
{
    if (!s_frame)
        return;
    if (r->dma)
        s_frame->dma.push_back(r->cycle);
    else if (r->kind == 'R' && r->addr == 0x4015)
        s_frame->status_reads.push_back(r->cycle << 8 | r->value);
}

struct Recording {
    std::vector<Frame> frames;
    std::vector<int16_t> samples;
    uint64_t quiet_span_cycles = 0; // cycles the sound unit skipped by spans
};

constexpr unsigned k_frames = 150;

Recording record(Way way, Audio audio)
{
    const RunMode mode = mode_of(way);
    Recording out;
    std::string error;
    EXPECT_TRUE(rez_test::boot_file(rez_test::fixture_path("apu_busy"), rez_test::BootOptions(), &error)) << error;
    if (!error.empty())
        return out;
    rez_test::select_mode(mode);
    if (way == Way::native_per_cycle)
        rez_apu_operation_select(false);
    if (audio != Audio::off)
        rez_audio_enable(48000);
    if (audio == Audio::unobserved_mask)
        rez_audio_output_unobserved(1, 1);
    const bool traced = mode != RunMode::native;
    rez_trace_enabled = traced ? 1 : 0;
    rez_trace_cycle_hook = traced ? on_cycle : nullptr;
    const uint64_t spans0 = apu_native_event_cycles;
    int16_t buf[4096];
    for (unsigned f = 0; f < k_frames; f++) {
        Frame fr;
        s_frame = &fr;
        const uint64_t dma0 = hr_dma_cycles;
        rez_test::run_frame(mode, &fr.entries);
        s_frame = nullptr;
        fr.cycles = rez_cycle_count();
        fr.hw_hash = rez_hw_state_hash();
        fr.mem_hash = rez_mem_state_hash();
        fr.dma_cycles = hr_dma_cycles - dma0;
        out.frames.push_back(std::move(fr));
        unsigned n;
        while ((n = rez_audio_read(buf, 4096)) > 0)
            out.samples.insert(out.samples.end(), buf, buf + n);
    }
    out.quiet_span_cycles = apu_native_event_cycles - spans0;
    rez_trace_cycle_hook = nullptr;
    rez_trace_enabled = 0;
    if (audio == Audio::unobserved_mask)
        rez_audio_output_unobserved(1, 0);
    rez_audio_enable(0);
    rez_test::select_mode(RunMode::deferred);
    return out;
}

TEST(ApuObserved, TheFixtureExercisesInterruptsFetchesAndStatusReads)
{
    const Recording r = record(Way::clocked, Audio::observed);
    ASSERT_EQ(r.frames.size(), k_frames);
    size_t irq = 0, reads = 0, dma = 0, frame_flag = 0, dmc_flag = 0;
    for (const Frame &f : r.frames) {
        for (const rez_test::InterruptEntry &e : f.entries)
            irq += e.kind == 'I';
        reads += f.status_reads.size();
        dma += f.dma.size();
        for (uint32_t s : f.status_reads) {
            frame_flag += (s & 0x40) != 0;
            dmc_flag += (s & 0x80) != 0;
        }
    }
    EXPECT_GT(irq, k_frames);        // frame and DMC interrupts
    EXPECT_GT(reads, 10 * k_frames); // the main loop's and the handler's
    EXPECT_GT(dma, k_frames);        // sample fetches
    EXPECT_GT(frame_flag, 0u);
    EXPECT_GT(dmc_flag, 0u);
    EXPECT_GT(r.samples.size(), 700u * k_frames);
}

TEST(ApuObserved, EverythingButTheSamplesIsIdenticalEveryFrame)
{
    const Recording reference = record(Way::clocked, Audio::observed);
    ASSERT_EQ(reference.frames.size(), k_frames);
    for (Way way : {Way::clocked, Way::deferred, Way::native, Way::native_per_cycle}) {
        const RunMode mode = mode_of(way);
        for (Audio audio : {Audio::observed, Audio::off, Audio::unobserved_mask}) {
            const Recording r = record(way, audio);
            ASSERT_EQ(r.frames.size(), k_frames);
            for (size_t i = 0; i < k_frames; i++) {
                Frame want = reference.frames[i];
                if (mode == RunMode::native) {
                    // Native intervals forbid the trace: no cycle lists, everything else holds.
                    want.status_reads.clear();
                    want.dma.clear();
                }
                ASSERT_TRUE(want == r.frames[i]) << way_name(way) << ", " << audio_name(audio) << ": frame " << i;
            }
            if (audio == Audio::observed) {
                EXPECT_EQ(r.samples, reference.samples) << way_name(way) << ": samples of the observed run";
            } else {
                EXPECT_TRUE(r.samples.empty()) << way_name(way) << ", " << audio_name(audio);
            }
            if (way != Way::clocked && audio == Audio::off) {
                EXPECT_GT(r.quiet_span_cycles, 1000u * k_frames) << way_name(way) << ": spans with output off";
            }
        }
    }
}

} // namespace
