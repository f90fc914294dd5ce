import { useEffect, useRef } from "react";
import { pageClock, type Step } from "./pageClock";

/**
 * Steps `step` from the page's clock every `interval` ms while `interval` is set; null stands
 * still. The step writes to the elements itself (through refs), so that a step renders nothing.
 */
export function useMotion(interval: number | null, step: Step) {
  const latest = useRef(step);
  useEffect(() => {
    latest.current = step;
  });
  useEffect(() => {
    if (interval === null) return;
    return pageClock().add(interval, (elapsed) => latest.current(elapsed));
  }, [interval]);
}
