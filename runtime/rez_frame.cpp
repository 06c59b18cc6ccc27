// One frame step (see runtime/rez_frame.h).
#include "runtime/rez_frame.h"

#include "core/hw_machine.h"
#include "runtime/rez_cheat.h"
#include "runtime/rez_replay.h"
#include "runtime/rez_run.h"
#include "runtime/rez_session.h"

// Hands one input record to the session, the ports and the other services in turn, then runs the
// frame between the session's begin and end calls.
int rez_frame_step(const rez_frame_input *input)
{
    if (!input)
        return 0;
    const rez_frame_input &in = *input;

    uint8_t pads[2] = {in.pads[0], in.pads[1]};
    if (in.session) {
        rez_session_logical_input(in.logical, 4);
        rez_session_game_input(in.game, 4);
        rez_session_input(pads);
    }
    // Copied after rez_session_input, which may have changed pads; the recorder below still gets
    // the unchanged in.pads.
    uint8_t ports[2] = {pads[0], pads[1]};
    for (unsigned port = 0; port < 2; port++) {
        if (in.ports_given & (1u << port))
            ports[port] = in.ports[port];
        // Without a session only given ports are set: ports_given 2 sets port 1 here and leaves
        // port 0 with its earlier byte.
        if (in.session || (in.ports_given & (1u << port)))
            rez_set_controller(port, ports[port]);
    }
    if (in.zapper_given)
        rez_set_zapper(in.zapper_x, in.zapper_y, in.zapper_trigger);
    if (in.disk_events)
        in.disk_events(in.user, in.frame);
    if (in.cheats)
        rez_cheat_frame(in.frame);
    if (in.record) {
        rez_replay_set_policy(in.replay_policy);
        rez_replay_frame_begin(in.pads, in.logical, ports);
    }

    rez_session_frame_begin();
    const int ended = in.run ? in.run(in.user) : rez_run_frame();
    rez_session_frame_end();

    if (in.record)
        rez_replay_frame_end();
    return ended;
}
