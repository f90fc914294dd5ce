// The overlay's endless motion as places in time: the two waves drifting while the prospect speaks,
// the highlight scanning while a line is on its way, and the pulse of a live dot. Each is a pure
// function of the milliseconds since it started, 0 being its place at rest (as first drawn), and
// each steps from the page's clock at the lowest rate at which it still reads as motion.
import { baseStepMs } from "../../ui/motion/pageClock";

/** The wave's view box is this wide; each wave is drawn over twice that and drifts by one width. */
export const waveWidth = 352;
/** Half wavelengths of the two waves (the first drifts forward, the second back). */
export const halfWaves = { fast: 22, slow: 16 } as const;
export const scanWidth = 64;

const driftMs = 2600;
const driftBackMs = 4100;
const scanMs = 1300;
const pulseMs = 2000;

/**
 * Drift and scan step 8 times a second: the faster wave then moves 0.38 of its wavelength a step,
 * and much slower steps (over half a wavelength) would make its direction ambiguous.
 */
export const driftStepMs = baseStepMs;
/** A dot's pulse reads as one at 4 steps a second, on every other step of the drift. */
export const pulseStepMs = 2 * baseStepMs;

const cycle = (elapsed: number, period: number) => (elapsed % period) / period;

/** The waves' sideways offsets in view-box units; both drawings repeat every `waveWidth`. */
export function driftOffsets(elapsed: number): { fast: number; slow: number } {
  return { fast: cycle(elapsed, driftMs) * waveWidth, slow: waveWidth * (1 - cycle(elapsed, driftBackMs)) };
}

// A pass runs from just left of the line (hidden) to its right end; at rest the highlight sits at
// the line's start, so each pass starts there.
const scanRun = waveWidth + scanWidth;
const scanRestMs = (scanWidth / scanRun) * scanMs;

/** The scanning highlight's left edge in view-box units. */
export function scanOffset(elapsed: number): number {
  return cycle(elapsed + scanRestMs, scanMs) * scanRun - scanWidth;
}

/**
 * A new line's fade-in, by the look of each step before it rests: the first is drawn with the line,
 * each next one on a step of the page's clock.
 */
export const lineFade = [
  { opacity: "0.333", transform: "translateY(2px)" },
  { opacity: "0.667", transform: "translateY(1px)" },
] as const;

/** A live dot's opacity: from 1 down to 0.5 and back once per pulse. */
export function pulseOpacity(elapsed: number): number {
  return 1 - 0.5 * (1 - Math.abs(1 - 2 * cycle(elapsed, pulseMs)));
}
