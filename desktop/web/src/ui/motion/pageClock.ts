// The page's one clock for decorative motion. Every decoration that moves during a call (the
// overlay's waves, its scan, its pulsing dots, a new line's fade-in) steps from here, on one grid of
// wall-clock time, so that all of their steps land in the same repaint: what a repaint costs is the
// number of them, not their size, where the windows are painted in software. Nothing is scheduled
// while nothing moves, while the window is hidden, or when the user asked for reduced motion, and
// no CSS animation or transition runs for them: the web engine updates a page on every frame while
// one runs, even one that moves in steps, and each update costs about as much as a repaint.

/** Called with the milliseconds since the decoration started moving; 0 puts it at rest. */
export type Step = (elapsed: number) => void;

export interface PageClock {
  /**
   * Steps `step` every `interval` ms, a multiple of `baseStepMs`, until the returned function is
   * called, which puts the decoration back at rest.
   */
  add(interval: number, step: Step): () => void;
  /** Whether decorations step now: the window can be seen and motion is not reduced. */
  moves(): boolean;
}

/** What the clock needs of its page; the browser's in `browserHost`, a test's in the tests. */
export interface ClockHost {
  /** Wall-clock time in ms, so that every window of the program steps on the same grid. */
  now(): number;
  /** Runs `run` once after `ms`; returns its cancellation. */
  setTimer(run: () => void, ms: number): () => void;
  /** Nobody can see the page (its window is hidden or minimised). */
  hidden(): boolean;
  reducedMotion(): boolean;
  /** `run` is called after either of the two above changes. */
  onChange(run: () => void): void;
}

/** The finest step of any decoration: 8 a second. */
export const baseStepMs = 125;

// A timer may fire a little early or late; a step due this close to the tick is taken in it.
const slackMs = 8;

interface Entry {
  interval: number;
  step: Step;
  start: number;
  next: number;
}

const gridAfter = (time: number, interval: number) => (Math.floor((time + slackMs) / interval) + 1) * interval;

export function createPageClock(host: ClockHost): PageClock {
  const entries = new Set<Entry>();
  let cancel: (() => void) | null = null;

  const moves = () => !host.hidden() && !host.reducedMotion();
  const moving = () => entries.size > 0 && moves();

  function schedule() {
    cancel?.();
    cancel = null;
    if (!moving()) return;
    let due = Infinity;
    for (const entry of entries) due = Math.min(due, entry.next);
    cancel = host.setTimer(tick, Math.max(0, due - host.now()));
  }

  // Each step due now runs in this one task, so that their changes are painted together.
  function tick() {
    cancel = null;
    const now = host.now();
    for (const entry of entries) {
      if (entry.next > now + slackMs) continue;
      entry.step(now - entry.start);
      // A late tick moves every step on to the grid point after it: missed steps are not made up.
      entry.next = gridAfter(now, entry.interval);
    }
    schedule();
  }

  host.onChange(() => {
    const now = host.now();
    if (host.reducedMotion()) {
      for (const entry of entries) entry.step(0);
    } else if (!host.hidden()) {
      // Shown again: draw where every decoration is now, then go on from the grid.
      for (const entry of entries) {
        entry.step(now - entry.start);
        entry.next = gridAfter(now, entry.interval);
      }
    }
    schedule();
  });

  return {
    add(interval, step) {
      const now = host.now();
      const entry: Entry = { interval, step, start: now, next: gridAfter(now, interval) };
      entries.add(entry);
      schedule();
      return () => {
        if (!entries.delete(entry)) return;
        entry.step(0);
        schedule();
      };
    },
    moves,
  };
}

export function browserHost(): ClockHost {
  const reduced = window.matchMedia("(prefers-reduced-motion: reduce)");
  return {
    now: () => performance.timeOrigin + performance.now(),
    setTimer(run, ms) {
      const id = window.setTimeout(run, ms);
      return () => window.clearTimeout(id);
    },
    hidden: () => document.visibilityState === "hidden",
    reducedMotion: () => reduced.matches,
    onChange(run) {
      document.addEventListener("visibilitychange", run);
      reduced.addEventListener("change", run);
    },
  };
}

let shared: PageClock | null = null;

/** The page's clock, made on first use. */
export function pageClock(): PageClock {
  shared ??= createPageClock(browserHost());
  return shared;
}
