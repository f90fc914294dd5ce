import { describe, expect, it } from "vitest";
import { baseStepMs, createPageClock, type ClockHost } from "./pageClock";

/** A page in simulated time: its timers, its visibility and its reduced-motion setting. */
function simulatedPage(start = 1_000_037) {
  let time = start;
  let hidden = false;
  let reduced = false;
  let changed = () => {};
  let timers: { at: number; run: () => void }[] = [];
  let ticks = 0;
  const host: ClockHost = {
    now: () => time,
    setTimer(run, ms) {
      const timer = { at: time + ms, run };
      timers.push(timer);
      return () => (timers = timers.filter((t) => t !== timer));
    },
    hidden: () => hidden,
    reducedMotion: () => reduced,
    onChange: (run) => (changed = run),
  };
  return {
    clock: createPageClock(host),
    now: () => time,
    /** When the pending timers are due. */
    pending: () => timers.map((t) => t.at),
    ticks: () => ticks,
    /** Lets `ms` pass, firing each timer when due, or `late` ms after that. */
    advance(ms: number, late = 0) {
      const end = time + ms;
      for (;;) {
        const next = timers.sort((a, b) => a.at - b.at)[0];
        if (!next || next.at + late > end) break;
        timers = timers.filter((t) => t !== next);
        time = Math.max(time, next.at + late);
        ticks++;
        next.run();
      }
      time = end;
    },
    set(change: { hidden?: boolean; reduced?: boolean }) {
      hidden = change.hidden ?? hidden;
      reduced = change.reduced ?? reduced;
      changed();
    },
  };
}

/** A decoration that records when it was stepped and with what elapsed time. */
function recorder(page: ReturnType<typeof simulatedPage>) {
  const steps: { at: number; elapsed: number }[] = [];
  return { steps, step: (elapsed: number) => void steps.push({ at: page.now(), elapsed }) };
}

describe("the page clock", () => {
  it("steps every decoration on one grid, each at its own rate, with one timer for all", () => {
    const page = simulatedPage();
    const drift = recorder(page);
    const pulse = recorder(page);
    const addedAt = page.now();
    page.clock.add(baseStepMs, drift.step);
    page.clock.add(2 * baseStepMs, pulse.step);

    page.advance(1000);
    expect(drift.steps).toHaveLength(8);
    expect(pulse.steps).toHaveLength(4);
    // Every step lands on the grid, and every pulse in a tick of the drift: one repaint for both.
    const driftTimes = drift.steps.map((s) => s.at);
    for (const { at } of [...drift.steps, ...pulse.steps]) expect(at % baseStepMs).toBe(0);
    for (const { at } of pulse.steps) expect(driftTimes).toContain(at);
    expect(page.ticks()).toBe(8);
    expect(page.pending()).toHaveLength(1);
    expect(drift.steps[0]?.elapsed).toBe(drift.steps[0]!.at - addedAt);
  });

  it("stands still while nothing moves, and puts a removed decoration back at rest", () => {
    const page = simulatedPage();
    page.advance(1000);
    expect(page.ticks()).toBe(0);

    const scan = recorder(page);
    const remove = page.clock.add(baseStepMs, scan.step);
    page.advance(300);
    remove();
    expect(scan.steps.at(-1)?.elapsed).toBe(0);
    expect(page.pending()).toEqual([]);
    page.advance(1000);
    expect(scan.steps).toHaveLength(3);
  });

  it("stops while the window is hidden and draws the current place when it shows again", () => {
    const page = simulatedPage();
    const drift = recorder(page);
    page.clock.add(baseStepMs, drift.step);
    page.advance(250);
    const before = drift.steps.length;

    page.set({ hidden: true });
    expect(page.pending()).toEqual([]);
    page.advance(5000);
    expect(drift.steps).toHaveLength(before);

    page.set({ hidden: false });
    expect(drift.steps).toHaveLength(before + 1);
    expect(drift.steps.at(-1)?.at).toBe(page.now());
    page.advance(500);
    expect(drift.steps).toHaveLength(before + 5);
  });

  it("never steps with reduced motion, and puts everything at rest when it is turned on", () => {
    const page = simulatedPage();
    page.set({ reduced: true });
    const still = recorder(page);
    page.clock.add(baseStepMs, still.step);
    page.advance(1000);
    expect(still.steps).toEqual([]);

    page.set({ reduced: false });
    page.advance(1000);
    expect(still.steps.length).toBeGreaterThan(0);
    page.set({ reduced: true });
    expect(still.steps.at(-1)?.elapsed).toBe(0);
    const count = still.steps.length;
    page.advance(1000);
    expect(still.steps).toHaveLength(count);
  });

  it("after a late tick goes on from the next grid point, without a burst of missed steps", () => {
    const page = simulatedPage();
    const drift = recorder(page);
    page.clock.add(baseStepMs, drift.step);
    // The first step is due within 125 ms and comes 400 ms late, past three more grid points.
    page.advance(600, 400);
    expect(drift.steps).toHaveLength(1);
    const lateAt = drift.steps[0]!.at;
    expect(page.pending()).toEqual([(Math.floor(lateAt / baseStepMs) + 1) * baseStepMs]);
  });
});
