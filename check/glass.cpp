// The glass each step must show, as the virtual display shows the same bytes, and its judge.
#include "check/glass.h"

#include <stdio.h>
#include <string.h>

#include "check/sent.h"
#include "link/link.h"
#include "protocol/frames.h"
#include "vdisplay/vdisplay.h"

static_assert((int)CHECK_GLASS_BYTES == (int)VD_GLASS_BYTES, "a glass is the model's");

namespace {

struct glass_model {
    vdisplay vd;       // what the display shows, from the bytes sent
    check_judge judge; // null: the glass is only told
};
glass_model model;

} // namespace

void check_judge_with(check_judge judge) {
    model.judge = judge;
}

void check_glass_start(void) {
    vd_power_on(&model.vd);
}

void check_glass_sent(const uint8_t *bytes, int n) {
    for (int i = 0; i < n; i++)
        vd_from_pc(&model.vd, bytes[i], init_byte());
    // The model's answers are never read: they are let go, so that none waits in its queue.
    while (vd_to_pc(&model.vd, init_byte()) >= 0) {
    }
}

int64_t check_glass_after(check_device *dev, int step, char set, check_stop_asked stop) {
    if (dev->glasses >= CHECK_GLASSES)
        return 0;
    int i = dev->glasses++;
    check_glass &g = dev->glass[i];
    const vdisplay &vd = model.vd;
    g.step = (uint8_t)step;
    g.set = set ? fd_set_digit((uint8_t)set) : 0;
    for (int p = 0; p < CHECK_POSITIONS; p++)
        g.cells[p] = vd.demo_layer ? vd.layer[vd.demo_layer - 1][p] : vd.cell[p];
    vd_glass(&vd, g.utf8);
    if (!model.judge)
        return 0;
    dev->judges = CHECK_GLASSES;
    check_step &j = dev->judge[i];
    j.judged_by = JUDGED_BY_COMMAND;
    j.confidence = -1;
    memcpy(j.expect, g.utf8, sizeof j.expect);
    int64_t t0 = mono_us();
    model.judge(dev, &g, &j, stop);
    j.time_us = mono_us() - t0;
    return j.time_us;
}

void check_glass_end(check_device *dev, const char *why_not) {
    if (!model.judge)
        return;
    dev->judges = CHECK_GLASSES;
    for (int i = dev->glasses; i < CHECK_GLASSES; i++) {
        check_step &j = dev->judge[i];
        j.judged_by = JUDGED_BY_COMMAND;
        j.confidence = -1;
        j.verdict = VERDICT_SKIPPED;
        snprintf(j.note, sizeof j.note, "%s", why_not);
    }
}
