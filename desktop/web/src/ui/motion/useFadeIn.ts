import { useLayoutEffect, type RefObject } from "react";
import { baseStepMs, pageClock } from "./pageClock";

/** Inline styles of one step of a fade, by CSS property name. */
export type Look = Readonly<Record<string, string>>;

/**
 * Fades an element in as it first shows: its first look is drawn with it, each next one on a step
 * of the page's clock, and then the element rests in its own style. Where the clock stands still
 * (hidden window, reduced motion) the element shows at rest at once.
 */
export function useFadeIn(element: RefObject<HTMLElement | null>, looks: readonly [Look, ...Look[]]) {
  useLayoutEffect(() => {
    const target = element.current;
    const clock = pageClock();
    if (!target || !clock.moves()) return;
    const [first] = looks;
    const put = (look: Look) => Object.entries(look).forEach(([name, value]) => target.style.setProperty(name, value));
    let shown = 0;
    put(first);
    const stop = clock.add(baseStepMs, (elapsed) => {
      // 0 puts it at rest: the fade was stopped, or motion turned off.
      shown = elapsed === 0 ? looks.length : shown + 1;
      const next = looks[shown];
      if (next) return put(next);
      Object.keys(first).forEach((name) => target.style.removeProperty(name));
      stop();
    });
    return stop;
  }, [element, looks]);
}
