import { describe, expect, it } from "vitest";
import { initialControls, keyChange, type KeyPress, type OverlayControls } from "./controls";

const press = (key: string, modifiers: Partial<KeyPress> = {}): KeyPress => ({ key, metaKey: false, ctrlKey: false, ...modifiers });

function after(presses: KeyPress[], controls: OverlayControls = initialControls): OverlayControls {
  return presses.reduce((current, p) => keyChange(p)?.(current) ?? current, controls);
}

describe("the overlay's keys", () => {
  it("steps the opacity by 0.1 within 0.4 and 1", () => {
    const lower = press("-", { metaKey: true });
    const opacities: number[] = [];
    let controls = initialControls;
    for (let i = 0; i < 6; i += 1) {
      controls = after([lower], controls);
      opacities.push(controls.opacity);
    }
    [0.86, 0.76, 0.66, 0.56, 0.46, 0.4].forEach((expected, i) => expect(opacities[i]).toBeCloseTo(expected, 10));
    expect(after([press("=", { ctrlKey: true })]).opacity).toBe(1);
    expect(after([press("+", { metaKey: true })], { ...initialControls, opacity: 0.4 }).opacity).toBeCloseTo(0.5, 10);
  });

  const toggles: Array<[string, KeyPress[], Partial<OverlayControls>]> = [
    ["Escape while collapsed", [press("Escape")], { expanded: false }],
    ["Escape while expanded", [press("e", { ctrlKey: true }), press("Escape")], { expanded: false }],
    ["Ctrl+E, then ⌘ with a capital E", [press("e", { ctrlKey: true }), press("E", { metaKey: true })], { expanded: false }],
    ["⌘E", [press("e", { metaKey: true })], { expanded: true }],
    ["Ctrl+D", [press("D", { ctrlKey: true })], { diagnostics: true }],
  ];
  it.each(toggles)("%s", (_name, presses, expected) => {
    expect(after(presses)).toEqual({ ...initialControls, ...expected });
  });

  it("leaves keys without ⌘ or Ctrl alone, so typing e, d or - does nothing", () => {
    expect(["e", "d", "-", "=", "Enter"].map((key) => keyChange(press(key)))).toEqual([null, null, null, null, null]);
  });
});
