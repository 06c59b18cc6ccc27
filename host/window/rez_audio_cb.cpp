// The audio callback and the sound state shared with the frame loop (see rez_audio_cb.h).
#include "host/window/rez_audio_cb.h"

#include "platform/pl_clock.h"

#include <SDL.h>

#include <string.h>

namespace {

// Plays the samples the frame loop pushes, with one state shared between that loop and the audio
// callback. Pushing marks the state as fed and stamps the time; the callback pulls from the bridge
// while the state is fed and compares that stamp with the clock to notice a stall. A reset first
// banks the bridge's counters in past, so totals keep growing across resets. Fed, the stamp and
// the bridge belong together and change under the device lock.
rez_audio_state s_audio;

uint64_t audio_now(const rez_audio_state *audio) { return audio->now ? audio->now() : pl_clock_now(); }

uint64_t audio_frequency(const rez_audio_state *audio)
{
    return audio->frequency ? audio->frequency : pl_clock_frequency();
}

void add_stats(rez_audio_state *audio, const audio_bridge_stats &stats, uint64_t out[REZ_AUDIO_PAST_COUNTERS])
{
    // The order here fixes the meaning of each index in past and in the totals.
    const uint64_t now[REZ_AUDIO_PAST_COUNTERS] = {stats.frames_pushed,   stats.frames_pulled,    stats.underrun_frames,
                                                   stats.overflow_frames, stats.concealed_frames, stats.conceal_events};
    for (int i = 0; i < REZ_AUDIO_PAST_COUNTERS; i++)
        out[i] = audio->past[i] + now[i];
}

} // namespace

rez_audio_state *rez_audio_cb_state(void) { return &s_audio; }

void rez_audio_reset_locked(rez_audio_state *audio)
{
    if (!audio)
        return;
    if (audio->bridge) {
        audio_bridge_stats stats;
        vorel_audio_stats(audio->bridge, &stats);
        // The counters are banked before the bridge is reset. Passing past as both source and
        // target is fine, since each element is read before it is written.
        add_stats(audio, stats, audio->past);
        vorel_audio_reset(audio->bridge);
    }
    audio->fed = 0;
}

void rez_audio_callback(void *user, uint8_t *stream, int length)
{
    rez_audio_state *audio = user ? (rez_audio_state *)user : &s_audio;
    if (!stream || length <= 0)
        return;
    // Returning before the pull leaves the bridge untouched and also skips the stall test, so an
    // idle state is not counted as a stall.
    if (!audio->bridge || !audio->fed) {
        memset(stream, 0, (size_t)length);
        return;
    }
    int64_t n = length / 2;
    int16_t *out = (int16_t *)stream;
    vorel_audio_pull(audio->bridge, out, n);
    // An odd length leaves one byte outside the 16-bit samples, so it is zeroed separately.
    if (length & 1)
        stream[length - 1] = 0;
    uint64_t now = audio_now(audio);
    // A clock reading behind the last push counts as no time passed, instead of wrapping to a huge
    // unsigned gap.
    uint64_t since = now >= audio->last_push ? now - audio->last_push : 0;
    if (since > audio_frequency(audio) / 10) {
        // The frame loop stalled: fade this block to silence and start afresh.
        for (int64_t i = 0; i < n; i++)
            out[i] = (int16_t)((int64_t)out[i] * (n - 1 - i) / n);
        rez_audio_reset_locked(audio);
        audio->stall_silences++;
    }
}

void rez_audio_lock(rez_audio_state *audio)
{
    if (audio && audio->dev)
        SDL_LockAudioDevice(audio->dev);
}

void rez_audio_unlock(rez_audio_state *audio)
{
    if (audio && audio->dev)
        SDL_UnlockAudioDevice(audio->dev);
}

void rez_audio_reset_if_fed(rez_audio_state *audio)
{
    if (!audio || !audio->bridge)
        return;
    rez_audio_lock(audio);
    // Fed is tested inside the lock because the callback may clear it during a stall.
    if (audio->fed)
        rez_audio_reset_locked(audio);
    rez_audio_unlock(audio);
}

void rez_audio_scale(int16_t *samples, int64_t count, int32_t volume)
{
    if (!samples || volume >= 100)
        return;
    if (volume < 0)
        volume = 0;
    for (int64_t i = 0; i < count; i++)
        samples[i] = (int16_t)((int32_t)samples[i] * volume / 100);
}

void rez_audio_push(rez_audio_state *audio, const int16_t *samples, int64_t count)
{
    if (!audio || !audio->bridge || !samples || count <= 0)
        return;
    rez_audio_lock(audio);
    vorel_audio_push(audio->bridge, samples, count);
    // Fed and the time change under the same lock; a callback seeing fed with an old time would
    // take it for a stall.
    audio->fed = 1;
    audio->last_push = audio_now(audio);
    rez_audio_unlock(audio);
}

void rez_audio_totals(rez_audio_state *audio, uint64_t out[REZ_AUDIO_PAST_COUNTERS])
{
    if (!out)
        return;
    memset(out, 0, sizeof(uint64_t) * REZ_AUDIO_PAST_COUNTERS);
    if (!audio)
        return;
    audio_bridge_stats stats;
    rez_audio_lock(audio);
    vorel_audio_stats(audio->bridge, &stats);
    add_stats(audio, stats, out);
    rez_audio_unlock(audio);
}
