import { describe, expect, it } from "vitest";
import { driftOffsets, driftStepMs, halfWaves, pulseOpacity, scanOffset, scanWidth, waveWidth } from "./motion";

describe("the overlay's motion", () => {
  it("puts each decoration where its cycle puts it", () => {
    const cases: Array<[string, () => number, number]> = [
      ["first wave at rest", () => driftOffsets(0).fast, 0],
      ["first wave half-way (2.6 s a cycle)", () => driftOffsets(1300).fast, waveWidth / 2],
      ["first wave after a cycle", () => driftOffsets(2600).fast, 0],
      ["second wave half-way back (4.1 s a cycle)", () => driftOffsets(2050).slow, waveWidth / 2],
      ["scan at rest, at the line's start", () => scanOffset(0), 0],
      // From its rest at the line's start a pass (1.3 s, 416 units) reaches the end after 1.1 s.
      ["scan at the end of a pass, just past the line's end", () => scanOffset(1100 - 1e-9), waveWidth],
      ["scan at the start of the next pass, just left of the line", () => scanOffset(1100), -scanWidth],
      ["scan a pass later", () => scanOffset(1300), 0],
      ["dot at rest", () => pulseOpacity(0), 1],
      ["dot half-way through its pulse", () => pulseOpacity(1000), 0.5],
      ["dot a quarter through", () => pulseOpacity(500), 0.75],
    ];
    for (const [name, place, expected] of cases) expect(place(), name).toBeCloseTo(expected, 6);
  });

  it("drifts without a seam and reads as motion in its direction at its step rate", () => {
    const drifts = [
      { name: "first", halfWave: halfWaves.fast, perStep: driftOffsets(driftStepMs).fast },
      { name: "second", halfWave: halfWaves.slow, perStep: waveWidth - driftOffsets(driftStepMs).slow },
    ];
    for (const { name, halfWave, perStep } of drifts) {
      // The jump back by one width at the end of a cycle lands on the same drawing.
      expect(waveWidth % (2 * halfWave), name).toBe(0);
      // Half a wavelength or more per step and the eye can no longer tell which way it moves.
      expect(perStep / (2 * halfWave), name).toBeLessThan(0.45);
    }
  });
});
