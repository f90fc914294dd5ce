// The user's choices of the overlay's size, diagnostics and opacity, and the keys that change
// them. They outlive a call: a new call keeps them.

export interface OverlayControls {
  expanded: boolean;
  diagnostics: boolean;
  /** The panel background's opacity; text stays opaque. */
  opacity: number;
}

export const initialControls: OverlayControls = { expanded: false, diagnostics: false, opacity: 0.96 };

export const collapsedSize = { width: 380, height: 330 };
export const expandedSize = { width: 380, height: 560 };

const opacityStep = 0.1;
const minOpacity = 0.4;
const maxOpacity = 1;

export interface KeyPress {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
}

type Change = (controls: OverlayControls) => OverlayControls;

const withCommand = (press: KeyPress) => press.metaKey || press.ctrlKey;

/** Each rule stands alone: a key press applies every rule that matches it, in this order. */
const keyRules: Array<{ matches: (press: KeyPress) => boolean; change: Change }> = [
  { matches: (p) => p.key === "Escape", change: (c) => ({ ...c, expanded: false }) },
  { matches: (p) => withCommand(p) && p.key.toLowerCase() === "e", change: (c) => ({ ...c, expanded: !c.expanded }) },
  {
    matches: (p) => withCommand(p) && p.key.toLowerCase() === "d",
    change: (c) => ({ ...c, diagnostics: !c.diagnostics }),
  },
  {
    matches: (p) => withCommand(p) && (p.key === "=" || p.key === "+"),
    change: (c) => ({ ...c, opacity: Math.min(maxOpacity, c.opacity + opacityStep) }),
  },
  {
    matches: (p) => withCommand(p) && p.key === "-",
    change: (c) => ({ ...c, opacity: Math.max(minOpacity, c.opacity - opacityStep) }),
  },
];

/** What a key press does to the controls, or null when it is none of the overlay's keys. */
export function keyChange(press: KeyPress): Change | null {
  const changes = keyRules.filter((rule) => rule.matches(press)).map((rule) => rule.change);
  return changes.length === 0 ? null : (controls) => changes.reduce((current, change) => change(current), controls);
}

export const sizeFor = (expanded: boolean) => (expanded ? expandedSize : collapsedSize);
